// The Windows form of private_file.h. Paths go to the wide procedures as
// path::native() (UTF-16), never through the ANSI code page; files are opened
// as bytes, so nothing turns LF into CR LF. Owner-only access is a protected
// DACL (storage/owner_only_win.h) in place of mode 0600.
#include <windows.h>

#include <string>

#include "storage/owner_only_win.h"
#include "storage/private_file.h"

namespace tolvane {
namespace {

class handleCloser {
 public:
  explicit handleCloser(HANDLE h) : h_(h) {}
  ~handleCloser() { close(); }
  handleCloser(const handleCloser&) = delete;
  handleCloser& operator=(const handleCloser&) = delete;
  bool close() {
    const bool ok = h_ == INVALID_HANDLE_VALUE || CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

bool writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!WriteFile(h, data.data(), chunk, &n, nullptr) || n == 0) return false;
    data.remove_prefix(n);
  }
  return true;
}

// A regular file on a disk, not a folder, a pipe or a device.
bool isRegularFile(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where an existing file really is once symbolic links and junctions are
// followed (Windows resolves them on open); nothing when it does not exist.
std::filesystem::path existingFinalPath(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  handleCloser closer(h);
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    buf.resize(n + 1);
  }
}

// A name no other file in the folder has yet: ".NAME.XXXXXXXX".
std::wstring temporaryName(const std::filesystem::path& path, unsigned attempt) {
  wchar_t suffix[16];
  const unsigned long long mix = (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                                 GetTickCount64() ^
                                 (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull);
  swprintf(suffix, 16, L".%08llx", mix & 0xFFFFFFFFull);
  return (path.parent_path() / (L"." + path.filename().native() + suffix)).native();
}

enum class replaced { yes, no, noTemporaryFile };

replaced replaceAtomically(const std::filesystem::path& path, std::string_view content,
                           ownerOnlyAccess& access) {
  if (!access.ok()) return replaced::noTemporaryFile;
  std::wstring tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = temporaryName(path, attempt);
    // CREATE_NEW with the owner-only DACL: the file is private from its first moment.
    h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return replaced::noTemporaryFile;
  }
  if (h == INVALID_HANDLE_VALUE) return replaced::noTemporaryFile;
  handleCloser closer(h);
  bool ok = writeAll(h, content) && FlushFileBuffers(h);
  ok = closer.close() && ok;
  if (!ok) {
    DeleteFileW(tmp.c_str());
    return replaced::no;  // the content could not be written: the old file is the better one
  }
  // The moved file keeps its own DACL, the owner-only one.
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(tmp.c_str());
    return replaced::noTemporaryFile;
  }
  return replaced::yes;
}

// The fallback: the file is opened (created owner-only if missing), given the
// owner-only DACL, overwritten, cut to the new length and flushed. A file that
// is not regular, or one whose DACL cannot be replaced while others may read
// it, is left alone.
bool rewriteInPlace(const std::filesystem::path& path, std::string_view content,
                    ownerOnlyAccess& access) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ,
                         access.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Not allowed to change the DACL: open to write only, and check below.
    h = CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  handleCloser closer(h);
  bool ok = isRegularFile(h);
  if (ok && !access.applyTo(h)) ok = !access.othersMayRead(h);
  // Overwriting before cutting keeps the file whole for as long as possible.
  LARGE_INTEGER start{};
  ok = ok && SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && writeAll(h, content) &&
       SetEndOfFile(h) && FlushFileBuffers(h);
  ok = closer.close() && ok;
  return ok;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  handleCloser closer(h);
  if (!isRegularFile(h)) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

bool writePrivateFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path target = existingFinalPath(path);
  if (target.empty()) target = followLinks(path);
  ownerOnlyAccess access;
  switch (replaceAtomically(target, content, access)) {
    case replaced::yes: return true;
    case replaced::no: return false;
    case replaced::noTemporaryFile: return access.ok() && rewriteInPlace(target, content, access);
  }
  return false;
}

}  // namespace tolvane
