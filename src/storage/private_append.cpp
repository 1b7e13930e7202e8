#include "storage/private_append.h"

#include <fcntl.h>
#include <unistd.h>

namespace tolvane {

bool appendPrivate(const std::filesystem::path& file, std::string_view data) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto n = ::write(fd, data.data(), data.size());
  ::close(fd);
  return n >= 0 && static_cast<std::size_t>(n) == data.size();
}

}  // namespace tolvane
