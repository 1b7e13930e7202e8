// Shared by both file systems' forms of private_file.h.
#include <system_error>

#include "storage/private_file.h"

namespace tolvane {
namespace {

// The same bound as the Linux kernel's on links followed in one lookup.
constexpr int maxLinks = 40;

}  // namespace

std::filesystem::path followLinks(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < maxLinks; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return p;
    const std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) return p;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return path;
}

}  // namespace tolvane
