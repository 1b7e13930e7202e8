// Which file under the web root a request target names, if any: no
// traversal, no hidden files, and no symbolic link that leads outside.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::relay {

// The real path of the file, or nothing (serve 404). webRoot must exist.
std::optional<std::filesystem::path> staticFile(const std::filesystem::path& webRoot, std::string_view target);

// The Content-Type for a file name by its extension.
std::string_view contentType(const std::filesystem::path& file);

}  // namespace tolvane::relay
