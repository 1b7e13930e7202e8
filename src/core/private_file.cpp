/*
 * Uses POSIX descriptors to read one file whole and to replace one file by write-then-rename,
 * retrying calls that a signal interrupts.
 */
#include "core/private_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The check is made on the opened descriptor, so a directory or device at the path gives
  // nullopt.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool writePrivateFile(const std::filesystem::path& path, std::string_view content) {
  // For tolvane.json the template is .tolvane.json.XXXXXX in the same directory, which keeps the
  // rename within one filesystem; mkstemp fills in the Xs in place.
  std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
  // close runs even after an earlier failure, and its own error also fails the write.
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    ok = !ec;
  }
  // On any failure the temporary file is removed, so no stray copy stays beside the target.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace tolvane
