// Appending to a private file that only the owner may read, such as the
// session log. Each call opens, appends and closes: no handle stays open
// between calls.
#pragma once

#include <filesystem>
#include <string_view>

namespace tolvane {

// Appends data in one write to the end of the file, creating it owner-only
// (mode 0600, or the owner-only DACL on Windows) if it does not exist. The
// file is opened for appending only, so that writers in other processes or
// threads never interleave within one call's data. Whether all of it was written.
bool appendPrivate(const std::filesystem::path& file, std::string_view data);

}  // namespace tolvane
