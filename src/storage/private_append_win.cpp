// The Windows form of private_append.h: FILE_APPEND_DATA without
// FILE_WRITE_DATA makes every write go to the end of the file, the
// counterpart of O_APPEND; a new file gets the owner-only DACL.
#include <windows.h>

#include "storage/owner_only_win.h"
#include "storage/private_append.h"

namespace tolvane {

bool appendPrivate(const std::filesystem::path& file, std::string_view data) {
  ownerOnlyAccess access;
  if (!access.ok()) return false;  // a log that others could read is not written
  HANDLE h =
      CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  access.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok =
      WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
  CloseHandle(h);
  return ok;
}

}  // namespace tolvane
