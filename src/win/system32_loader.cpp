// The Windows loader: the three libraries come from the system directory
// only, never through the ordinary search path, so a DLL planted beside the
// executable or in the working directory is never picked up.
#include <windows.h>

#include <string>

#include "win/system_loader.h"

namespace tolvane::win {
namespace {

class system32Loader final : public systemLoader {
 public:
  void* openLibrary(const char* file) override {
    const std::string narrow = file;
    const std::wstring wide(narrow.begin(), narrow.end());  // the names are ASCII
    return LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  void* findProc(void* lib, const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
  }
};

}  // namespace

systemLoader& systemLibraries() {
  static system32Loader loader;
  return loader;
}

}  // namespace tolvane::win
