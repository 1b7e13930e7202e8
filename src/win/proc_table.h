// The procedures of win_procs.h, each bound by name the first time it is needed and kept
// for the life of the process. Several tasks may ask for the same procedure
// at the same moment: each library is loaded and each name looked up once.
#pragma once

#include <array>
#include <mutex>

#include "win/system_loader.h"
#include "win/win_procs.h"

namespace tolvane::win {

class procTable {
 public:
  explicit procTable(systemLoader& loader) : loader_(loader) {}

  // Whether an optional procedure can be bound (binding it if so).
  bool available(proc p);

  // Typed access to a procedure: procs.SendInput()(...). A required one that
  // cannot be bound stops the process with an error naming it and its library.
#define TOLVANE_PROC_GETTER(name, lib, opt, ret, params) \
  name##Fn name() { return reinterpret_cast<name##Fn>(require(proc::name)); }
  TOLVANE_WIN_PROCS(TOLVANE_PROC_GETTER)
#undef TOLVANE_PROC_GETTER

 private:
  void* bind(proc p);
  void* require(proc p);
  void* libraryHandle(library l);

  systemLoader& loader_;
  std::array<std::once_flag, static_cast<int>(library::count)> libOnce_;
  std::array<void*, static_cast<int>(library::count)> libs_{};
  std::array<std::once_flag, procCount> procOnce_;
  std::array<void*, procCount> procs_{};
};

}  // namespace tolvane::win
