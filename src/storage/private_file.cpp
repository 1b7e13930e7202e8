#include "storage/private_file.h"

#include <cerrno>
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

enum class replaced { yes, no, noTemporaryFile };

replaced replaceAtomically(const std::filesystem::path& path, std::string_view content) {
  std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return replaced::noTemporaryFile;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return replaced::no;  // the content could not be written: the old file is the better one
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return replaced::noTemporaryFile;
  }
  return replaced::yes;
}

// The fallback: the file is opened (created 0600 if missing), made 0600,
// overwritten, cut to the new length and flushed. A file that is not
// regular, or one that cannot be made owner-only while others may read it,
// is left alone.
bool rewriteInPlace(const std::filesystem::path& path, std::string_view content) {
  // Not blocking on open: a FIFO in the file's place must not hang start-up.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A file someone else owns may refuse the mode; write the secret only
  // where nobody else can read it.
  if (ok && ::fchmod(fd, 0600) != 0) ok = (st.st_mode & 077) == 0;
  // Overwriting before cutting keeps the file whole for as long as possible.
  ok = ok && ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, content) &&
       ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  return ok;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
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
  const std::filesystem::path target = followLinks(path);
  switch (replaceAtomically(target, content)) {
    case replaced::yes: return true;
    case replaced::no: return false;
    case replaced::noTemporaryFile: return rewriteInPlace(target, content);
  }
  return false;
}

}  // namespace tolvane
