// Windows only: points GStreamer at the plugins shipped beside Tolvane.exe.
#pragma once

#include <filesystem>

namespace tolvane {

// Sets the plugin path, the plugin scanner and the registry file in the
// process's environment where the person has not set them. Called before
// GStreamer starts (it reads them once, at its start).
void useBundledGstreamer(const std::filesystem::path& exeDir);

}  // namespace tolvane
