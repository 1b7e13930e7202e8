// The storage of the agent's files on a POSIX file system.
#pragma once

#include "core/storage.h"

namespace tolvane {

class posixStorage final : public storage {
 public:
  std::optional<std::string> readAll(const std::filesystem::path& file) override;
  bool writePrivate(const std::filesystem::path& file, std::string_view content) override;
};

}  // namespace tolvane
