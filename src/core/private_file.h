// Whole-file reads and writes for the agent's own files beside the
// executable. Written files hold secrets, so they are only ever owner-readable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The whole content of a regular file, or nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces the file's whole content with mode 0600: a temporary file in the
// same directory is written, flushed and renamed over it, so a failure at any
// step leaves the old file as it was. Returns whether the file was replaced.
bool writePrivateFile(const std::filesystem::path& path, std::string_view content);

}  // namespace tolvane
