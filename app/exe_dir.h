// The directory of the running executable, where the configuration and the
// session log live; "." when the executable's own path cannot be found.
#pragma once

#include <filesystem>

namespace tolvane {

std::filesystem::path executableDir();

}  // namespace tolvane
