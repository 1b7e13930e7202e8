// Where the agent's own files are read from and written to. The rules in
// core never touch a file themselves: they are handed one of these (the real
// one is posixStorage in src/storage; tests use one in memory).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class storage {
 public:
  virtual ~storage() = default;
  // The whole content of the file, or nothing when it cannot be read.
  virtual std::optional<std::string> readAll(const std::filesystem::path& file) = 0;
  // Replaces the file's whole content so that only its owner may read it
  // (it holds secrets). Whether the new content was written.
  virtual bool writePrivate(const std::filesystem::path& file, std::string_view content) = 0;
};

}  // namespace tolvane
