#include "gst_env_win.h"

#include <stdlib.h>
#include <windows.h>

#include <system_error>

#include "rtc/gst_paths.h"

namespace tolvane {
namespace {

bool isSet(const char* name) {
  const std::wstring wide(name, name + std::char_traits<char>::length(name));  // ASCII names
  return GetEnvironmentVariableW(wide.c_str(), nullptr, 0) > 0;
}

std::filesystem::path localAppData() {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
  if (n == 0 || n >= 32768) return {};
  return std::filesystem::path(std::wstring(buf, n));
}

}  // namespace

void useBundledGstreamer(const std::filesystem::path& exeDir) {
  std::error_code ec;
  const bool bundled = std::filesystem::is_directory(exeDir / "lib" / "gstreamer-1.0", ec);
  for (const auto& s : rtc::bundledGstreamerPaths(exeDir, bundled, localAppData(), isSet)) {
    const std::string& name = s.name;
    const std::wstring wideName(name.begin(), name.end());
    // Wide, so that paths with any characters arrive whole: in the process's
    // environment, which GLib reads, and in the C runtime's copy.
    _wputenv_s(wideName.c_str(), s.value.c_str());
    if (name == "GST_REGISTRY_1_0") {
      std::filesystem::create_directories(s.value.parent_path(), ec);
    }
  }
}

}  // namespace tolvane
