// A fresh folder of its own under the temporary folder, removed with
// everything in it when the object goes. Made with mkdtemp, so no two tests
// (or two runs of the suite at once) ever share one.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolvane::testing {

class scratchDir {
 public:
  explicit scratchDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("scratchDir: mkdtemp");  // nothing a test could go on without
      std::abort();
    }
    path_ = tmpl;
  }
  ~scratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratchDir(const scratchDir&) = delete;
  scratchDir& operator=(const scratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvane::testing
