# The cross build of the whole agent takes its libraries from the dependency
# prefix that scripts/windows-deps.sh builds (-DTOLVANE_WIN_DEPS=<prefix>):
# OpenSSL, libjpeg-turbo, utf8proc and GStreamer as DLLs with import
# libraries, found through the prefix's own pkg-config files; Boost and
# nlohmann-json header-only, through the prefix's include/ links.
if(NOT IS_DIRECTORY "${TOLVANE_WIN_DEPS}/lib/pkgconfig" OR
   NOT IS_DIRECTORY "${TOLVANE_WIN_DEPS}/include/boost")
  message(FATAL_ERROR "TOLVANE_WIN_DEPS=${TOLVANE_WIN_DEPS} is no dependency prefix "
                      "(scripts/windows-deps.sh --prefix builds one and prints its path)")
endif()

# pkg-config sees the prefix and MinGW's own zlib, never the host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${TOLVANE_WIN_DEPS}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
list(APPEND CMAKE_FIND_ROOT_PATH "${TOLVANE_WIN_DEPS}")
set(OPENSSL_ROOT_DIR "${TOLVANE_WIN_DEPS}")
set(OPENSSL_USE_STATIC_LIBS OFF)

# Header-only libraries: the same targets their CMake packages give on Linux.
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TOLVANE_WIN_DEPS}/include")
# Boost.URL's sources are compiled into the program (app/boost_url_win.cpp).
add_library(Boost::url INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::url PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TOLVANE_WIN_DEPS}/include")
