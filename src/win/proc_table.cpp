#include "win/proc_table.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvane::win {
namespace {

// Nothing can go on without a required procedure; say which one and stop.
[[noreturn]] void stopProcess(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

std::string missingText(proc p, bool libraryMissing) {
  const procRow& row = procRows[static_cast<int>(p)];
  const std::string file = libraryFile(row.lib);
  if (libraryMissing) {
    return "Tolvane cannot start: cannot load " + file + " (needed for " + row.name + ")";
  }
  return "Tolvane cannot start: procedure " + std::string(row.name) + " not found in " + file;
}

}  // namespace

void* procTable::libraryHandle(library l) {
  const int i = static_cast<int>(l);
  std::call_once(libOnce_[i], [&] { libs_[i] = loader_.openLibrary(libraryFile(l)); });
  return libs_[i];
}

void* procTable::bind(proc p) {
  const int i = static_cast<int>(p);
  std::call_once(procOnce_[i], [&] {
    if (void* lib = libraryHandle(procRows[i].lib))
      procs_[i] = loader_.findProc(lib, procRows[i].name);
  });
  return procs_[i];
}

bool procTable::available(proc p) { return bind(p) != nullptr; }

void* procTable::require(proc p) {
  if (void* f = bind(p)) return f;
  const bool libraryMissing = libraryHandle(procRows[static_cast<int>(p)].lib) == nullptr;
  stopProcess(missingText(p, libraryMissing));
}

}  // namespace tolvane::win
