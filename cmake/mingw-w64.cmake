# Cross build for 64-bit Windows with Debian's MinGW-w64. The posix variant
# is the one whose GCC 12 has std::mutex and std::thread. The layer's probe
# is linked statically, so it needs no MinGW DLLs beside it; the agent
# (-DTOLVANE_WIN_DEPS=<prefix>) links the prefix's DLLs through their import
# libraries, with GCC's own C and C++ runtimes linked in (libwinpthread-1.dll,
# which the prefix's DLLs need anyway, ships beside it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(TOLVANE_WIN_DEPS)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
