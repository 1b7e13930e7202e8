#include "rtc/gst_paths.h"

namespace tolvane::rtc {

std::vector<envSetting> bundledGstreamerPaths(const std::filesystem::path& exeDir, bool bundled,
                                              const std::filesystem::path& userData,
                                              const std::function<bool(const char*)>& isSet) {
  std::vector<envSetting> wanted;
  if (bundled) {
    wanted.push_back({"GST_PLUGIN_SYSTEM_PATH_1_0", exeDir / "lib" / "gstreamer-1.0"});
    wanted.push_back({"GST_PLUGIN_SCANNER_1_0",
                      exeDir / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner.exe"});
  }
  // The registry is a cache GStreamer rewrites: not beside the executable,
  // whose folder the person may not be allowed to write to.
  if (!userData.empty())
    wanted.push_back({"GST_REGISTRY_1_0", userData / "Tolvane" / "gst-registry.bin"});
  std::vector<envSetting> out;
  for (auto& w : wanted)
    if (!isSet(w.name.c_str())) out.push_back(std::move(w));
  return out;
}

}  // namespace tolvane::rtc
