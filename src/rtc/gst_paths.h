// Where a GStreamer shipped beside the executable finds its plugins, its
// plugin scanner and a registry it may write, so that the folder works
// wherever it is copied (the Windows layout: lib\gstreamer-1.0 and
// libexec\gstreamer-1.0 beside the executable).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::rtc {

struct envSetting {
  std::string name;
  std::filesystem::path value;
};

// The variables to set before GStreamer starts, each only when isSet says the
// person has not set it already. bundled: the plugin folder exists beside the
// executable; without it (a build folder, GStreamer installed elsewhere) the
// plugin paths are left to GStreamer. userData is the per-user folder for data
// of programs (LOCALAPPDATA on Windows); empty leaves the registry where
// GStreamer keeps it by default.
std::vector<envSetting> bundledGstreamerPaths(const std::filesystem::path& exeDir, bool bundled,
                                              const std::filesystem::path& userData,
                                              const std::function<bool(const char*)>& isSet);

}  // namespace tolvane::rtc
