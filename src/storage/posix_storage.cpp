#include "storage/posix_storage.h"

#include "storage/private_file.h"

namespace tolvane {

std::optional<std::string> posixStorage::readAll(const std::filesystem::path& file) {
  return readWholeFile(file);
}

bool posixStorage::writePrivate(const std::filesystem::path& file, std::string_view content) {
  return writePrivateFile(file, content);
}

}  // namespace tolvane
