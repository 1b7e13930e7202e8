// Files in memory, for the rules that read and write the agent's files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/storage.h"

namespace tolvane::testing {

class memoryStorage final : public storage {
 public:
  std::map<std::filesystem::path, std::string> files;
  // Every write fails and changes nothing, as on a read-only disk.
  bool writesFail = false;
  int writes = 0;

  std::optional<std::string> readAll(const std::filesystem::path& file) override {
    auto it = files.find(file);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  bool writePrivate(const std::filesystem::path& file, std::string_view content) override {
    ++writes;
    if (writesFail) return false;
    files[file] = std::string(content);
    return true;
  }
};

}  // namespace tolvane::testing
