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

// The file that path names once symbolic links are followed (relative ones
// from the link's own folder). path itself when it is no link or the chain
// is too long; the last target need not exist.
std::filesystem::path followLinks(const std::filesystem::path& path);

// Replaces the whole content of the file that path names, with mode 0600.
// A symbolic link stays a link: the file it names is written, in that file's
// folder. Normally a temporary file beside it is written, flushed and renamed
// over it, so a failure leaves the old file as it was. Where no temporary
// file can be made or renamed there (a folder the agent may not write to, a
// file mounted on its own), the file is rewritten in place. Whether the new
// content was written.
bool writePrivateFile(const std::filesystem::path& path, std::string_view content);

}  // namespace tolvane
