/*
 * Finds the directory of the running executable: on Windows from the module's own path, elsewhere
 * from the /proc/self/exe link, returning "." when either lookup fails.
 */
#include "exe_dir.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace tolvane {

std::filesystem::path executableDir() {
#ifdef _WIN32
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    // A result equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call repeats: 260 wide characters, then 520, and so on.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
    buf.resize(buf.size() * 2);
  }
#else
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return ".";
  return self.parent_path();
#endif
}

}  // namespace tolvane
