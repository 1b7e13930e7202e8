// Where procTable gets libraries and procedures from: on Windows the system
// directory's DLLs, in the Linux tests a recording stand-in.
#pragma once

namespace tolvane::win {

class systemLoader {
 public:
  virtual ~systemLoader() = default;
  // Loads a library by its file name; nullptr when it cannot be loaded.
  virtual void* openLibrary(const char* file) = 0;
  // Looks a procedure up by name in a loaded library; nullptr when absent.
  virtual void* findProc(void* lib, const char* name) = 0;
};

// The loader of the running system. Only the Windows build has one.
systemLoader& systemLibraries();

}  // namespace tolvane::win
