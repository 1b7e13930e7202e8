#!/usr/bin/env bash
# Cross-builds the agent's Windows dependencies for x86_64-w64-mingw32 from
# Debian's source packages (apt-get source, Debian's patches applied) into a
# prefix outside the clone:
#   ${TOLVANE_WIN_CACHE:-~/.cache/tolvane-windows}/<key>/
#     bin/  lib/  lib/pkgconfig/  include/  lib/gstreamer-1.0/  libexec/gstreamer-1.0/
# <key> follows the Debian versions of the sources, the compiler and the
# options below (OPTIONS_VERSION), so a new version builds a new prefix and a
# finished prefix (stamp file written last) is reused as it is.
#
# Usage: scripts/windows-deps.sh            build if needed, then the times
#        scripts/windows-deps.sh --prefix   build if needed, print the prefix
# The prefix path is the only thing ever written to stdout; progress goes to
# stderr and each step's output to a log under the cache's work folder.
# Needs the packages of `scripts/install-deps.sh windows` (with its deb-src entry).
set -euo pipefail

# Bump when an option below, or scripts/windows/, changes what gets built.
OPTIONS_VERSION=2

here=$(cd "$(dirname "$0")" && pwd)
cache=${TOLVANE_WIN_CACHE:-$HOME/.cache/tolvane-windows}
jobs=${TOLVANE_WIN_JOBS:-2}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
mingw_libs=/usr/lib/gcc/$host/12-posix

# Debian source packages, in build order where it matters (GStreamer's core
# and base before libnice's element; OpenSSL before libsrtp2 and dtls).
sources=(libffi pcre2 glib2.0 openssl gstreamer1.0 gst-plugins-base1.0 libnice libsrtp2
  gst-plugins-good1.0 gst-plugins-bad1.0 libjpeg-turbo utf8proc)

say() { echo "windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

version_of() { # the newest version apt knows of a source package
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n1
}

key_text="options $OPTIONS_VERSION
compiler $(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null)
zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null)"
for s in "${sources[@]}"; do
  v=$(version_of "$s")
  [ -n "$v" ] || die "no source package $s: is there a deb-src entry (scripts/install-deps.sh windows) and has apt-get update run?"
  key_text+=$'\n'"$s $v"
done
key=w$OPTIONS_VERSION-$(echo "$key_text" | sha256sum | cut -c1-16)
P=$cache/$key
stamp=$P/.complete

if [ -f "$stamp" ]; then
  [ "${1:-}" = --prefix ] && echo "$P"
  [ "${1:-}" = --prefix ] || { say "prefix complete: $P"; cat "$P/build-times.txt" >&2; }
  exit 0
fi

work=$cache/work/$key
downloads=$cache/downloads
logs=$work/logs
mkdir -p "$P"/{bin,lib/pkgconfig,include} "$work"/{src,build} "$downloads" "$logs"
[ -f "$P/versions.txt" ] || echo "$key_text" >"$P/versions.txt"
say "building the prefix $P (logs in $logs)"

launcher=()
command -v ccache >/dev/null && launcher=(ccache)

step_start=0
begin() { step_start=$(date +%s); say "$1 ..."; }
finish() { # the step's seconds in its mark, so a resumed build still has them all
  echo "$1 $(($(date +%s) - step_start))" >"$work/$1.done"
}
done_before() { [ -f "$work/$1.done" ]; }

# run LOG CMD...: runs CMD with its output in the log; on failure the log's end.
run() {
  local log=$logs/$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "failed: $* (whole log: $log)"
  fi
}

# Unpacks a source package (Debian's patches applied) and prints its folder.
# The newest version apt lists comes first; a mirror that lists a version
# it does not hold (seen with a security update) gives the next one, and
# versions.txt in the prefix tells which one was built.
unpack() {
  local name=$1 v dsc=""
  for v in $(apt-cache showsrc "$name" | awk '/^Version:/ {print $2}' | sort -rV | uniq); do
    if [ -f "$downloads/${name}_${v#*:}.dsc" ] ||
      (cd "$downloads" && apt-get source --download-only "$name=$v") >>"$logs/download.log" 2>&1; then
      dsc=${name}_${v#*:}.dsc
      break
    fi
    say "  $name $v is listed but could not be downloaded; trying an older one"
  done
  [ -n "$dsc" ] || { tail -n 20 "$logs/download.log" >&2; die "apt-get source $name failed for every version"; }
  grep -qx "built $name $v" "$P/versions.txt" || echo "built $name $v" >>"$P/versions.txt"
  local dir=$work/src/$name
  if [ ! -d "$dir" ]; then
    rm -rf "$dir.tmp"
    dpkg-source --no-check -x "$downloads/$dsc" "$dir.tmp" >>"$logs/unpack.log" 2>&1 ||
      { tail -n 20 "$logs/unpack.log" >&2; die "dpkg-source -x $dsc failed"; }
    mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}

export PKG_CONFIG_LIBDIR=$P/lib/pkgconfig:/usr/$host/lib/pkgconfig
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_PATH

# ---- meson cross file ----
cross=$work/cross.ini
quote_list() { local out="" a; for a in "$@"; do out+="'$a', "; done; echo "[${out%, }]"; }
cat >"$cross" <<EOF
[binaries]
c = $(quote_list "${launcher[@]}" "$cc")
cpp = $(quote_list "${launcher[@]}" "$cxx")
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
nm = '$host-nm'
# meson 1.0 knows this key, not 'pkg-config': without it, it silently falls back to downloads.
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = ['$P/lib/pkgconfig', '/usr/$host/lib/pkgconfig']
needs_exe_wrapper = true

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF

# meson_piece NAME SRC [OPTIONS...]: configure, build with $jobs, install.
meson_piece() {
  local name=$1 src=$2 b=$work/build/$1
  shift 2
  rm -rf "$b"
  run "$name.log" meson setup "$b" "$src" --cross-file "$cross" --prefix "$P" --libdir lib \
    --wrap-mode=nodownload --buildtype=release -Ddefault_library=shared "$@"
  run "$name.log" ninja -C "$b" -j"$jobs"
  run "$name.log" meson install -C "$b" --no-rebuild
}

# ---- zlib and the MinGW runtime: as Debian ships them ----
if ! done_before runtime; then
  begin runtime
  cp /usr/$host/lib/zlib1.dll /usr/$host/lib/libwinpthread-1.dll \
    "$mingw_libs/libgcc_s_seh-1.dll" "$mingw_libs/libstdc++-6.dll" "$P/bin/"
  # Header-only libraries from the host's packages, never /usr/include itself.
  ln -sfn /usr/include/boost "$P/include/boost"
  ln -sfn /usr/include/nlohmann "$P/include/nlohmann"
  finish runtime
fi

# ---- the minimal libintl (scripts/windows/libintl) ----
# GLib builds it in as its proxy-libintl subproject; gst-plugins-base
# always compiles its gettext calls in, so it links this static copy.
if ! done_before libintl; then
  begin libintl
  b=$work/build/libintl && rm -rf "$b" && mkdir -p "$b"
  run libintl.log "$cc" -O2 -Wall -c "$here/windows/libintl/libintl.c" -o "$b/libintl.o"
  run libintl.log $host-ar rcs "$P/lib/libintl.a" "$b/libintl.o"
  cp "$here/windows/libintl/libintl.h" "$P/include/"
  finish libintl
fi

# ---- libffi ----
if ! done_before libffi; then
  begin libffi
  src=$(unpack libffi)
  b=$work/build/libffi && rm -rf "$b" && mkdir -p "$b"
  (cd "$b" && run libffi.log "$src/configure" --host=$host --prefix="$P" --libdir="$P/lib" \
    --disable-static --enable-shared --disable-docs --disable-multi-os-directory \
    CC="${launcher[*]} $cc")
  run libffi.log make -C "$b" -j"$jobs"
  run libffi.log make -C "$b" install
  # Debian's libffi.pc leaves out -L (its library sits in the system's
  # multiarch folder); here it must point at the prefix.
  # shellcheck disable=SC2016  # ${libdir} is pkg-config's variable
  sed -i 's|^Libs: -lffi|Libs: -L${libdir} -lffi|' "$P/lib/pkgconfig/libffi.pc"
  finish libffi
fi

# ---- pcre2: only the 8-bit library GLib uses ----
if ! done_before pcre2; then
  begin pcre2
  src=$(unpack pcre2)
  b=$work/build/pcre2 && rm -rf "$b" && mkdir -p "$b"
  (cd "$b" && run pcre2.log "$src/configure" --host=$host --prefix="$P" --libdir="$P/lib" \
    --disable-static --enable-shared --enable-pcre2-8 --disable-pcre2-16 --disable-pcre2-32 \
    CC="${launcher[*]} $cc")
  run pcre2.log make -C "$b" -j"$jobs" libpcre2-8.la
  run pcre2.log make -C "$b" install-libLTLIBRARIES install-includeHEADERS install-nodist_includeHEADERS \
    install-pkgconfigDATA lib_LTLIBRARIES=libpcre2-8.la pkgconfig_DATA=libpcre2-8.pc
  finish pcre2
fi

# ---- GLib ----
if ! done_before glib; then
  begin glib
  src=$(unpack glib2.0)
  # Our minimal libintl in place of the proxy-libintl download.
  rm -f "$src/subprojects/proxy-libintl.wrap"
  rm -rf "$src/subprojects/proxy-libintl"
  cp -r "$here/windows/libintl" "$src/subprojects/proxy-libintl"
  meson_piece glib "$src" -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false -Dgtk_doc=false \
    -Dsysprof=disabled -Dlibelf=disabled -Dselinux=disabled -Dxattr=false -Dlibmount=disabled \
    -Ddtrace=false -Dsystemtap=false -Dglib_debug=disabled
  finish glib
fi

# ---- OpenSSL: the two DLLs only ----
# `make` or `make install_dev` would also compile every libcrypto object a
# second time for the static library; the DLL targets build only the shared
# objects, and the files are installed by hand (no programs, no docs). No
# tests, engines, or loadable modules (the legacy provider).
if ! done_before openssl; then
  begin openssl
  src=$(unpack openssl)
  b=$work/build/openssl && rm -rf "$b" && mkdir -p "$b"
  (cd "$b" && run openssl.log perl "$src/Configure" mingw64 --cross-compile-prefix=$host- \
    --prefix="$P" --libdir=lib shared no-tests no-legacy no-engine no-module)
  opt_cc="${launcher[*]} $cc"
  run openssl.log make -C "$b" -j"$jobs" CC="$opt_cc" build_generated
  run openssl.log make -C "$b" -j"$jobs" CC="$opt_cc" libcrypto.dll.a libssl.dll.a libcrypto.pc libssl.pc openssl.pc
  mkdir -p "$P/include/openssl"
  cp "$src"/include/openssl/*.h "$P/include/openssl/"
  cp "$b"/include/openssl/*.h "$P/include/openssl/"
  cp "$b"/libcrypto-3-x64.dll "$b"/libssl-3-x64.dll "$P/bin/"
  cp "$b"/libcrypto.dll.a "$b"/libssl.dll.a "$P/lib/"
  cp "$b"/libcrypto.pc "$b"/libssl.pc "$b"/openssl.pc "$P/lib/pkgconfig/"
  finish openssl
fi

# ---- GStreamer: core, base, libnice (with its element), libsrtp2, good, bad ----
# The plugin sets turn gettext on whatever their nls option says.
intl_link=("-Dc_link_args=['-L$P/lib', '-lintl']")
if ! done_before gstreamer; then
  begin gstreamer
  meson_piece gstreamer "$(unpack gstreamer1.0)" -Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled \
    -Dtools=disabled -Dintrospection=disabled -Dnls=disabled -Ddoc=disabled -Dlibunwind=disabled \
    -Dlibdw=disabled -Ddbghelp=disabled -Dbash-completion=disabled -Dcheck=disabled
  finish gstreamer
fi

if ! done_before gst-base; then
  begin gst-base
  meson_piece gst-base "$(unpack gst-plugins-base1.0)" "${intl_link[@]}" -Dauto_features=disabled -Dapp=enabled \
    -Dgl=disabled -Dorc=disabled -Dtools=disabled -Dexamples=disabled -Dtests=disabled \
    -Dintrospection=disabled -Dnls=disabled -Ddoc=disabled
  finish gst-base
fi

if ! done_before libnice; then
  begin libnice
  meson_piece libnice "$(unpack libnice)" -Dgupnp=disabled -Dgstreamer=enabled -Dexamples=disabled \
    -Dtests=disabled -Dgtk_doc=disabled -Dintrospection=disabled
  finish libnice
fi

if ! done_before libsrtp2; then
  begin libsrtp2
  meson_piece libsrtp2 "$(unpack libsrtp2)" -Dcrypto-library=openssl -Dtests=disabled -Ddoc=disabled \
    -Dpcap-tests=disabled
  finish libsrtp2
fi

if ! done_before gst-good; then
  begin gst-good
  # Without rtp, webrtcbin warns that it could not create rtpstorage.
  meson_piece gst-good "$(unpack gst-plugins-good1.0)" "${intl_link[@]}" -Dauto_features=disabled -Drtpmanager=enabled \
    -Drtp=enabled -Dorc=disabled -Dexamples=disabled -Dtests=disabled -Dnls=disabled -Ddoc=disabled
  finish gst-good
fi

if ! done_before gst-bad; then
  begin gst-bad
  meson_piece gst-bad "$(unpack gst-plugins-bad1.0)" "${intl_link[@]}" -Dauto_features=disabled -Dwebrtc=enabled \
    -Ddtls=enabled -Dsrtp=enabled -Dsctp=enabled -Dorc=disabled -Dintrospection=disabled \
    -Dexamples=disabled -Dtests=disabled -Dnls=disabled -Ddoc=disabled -Dgpl=disabled
  finish gst-bad
fi

# ---- libjpeg-turbo (with its SIMD code, through nasm) and utf8proc: CMake ----
toolchain=$work/toolchain.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_FIND_ROOT_PATH /usr/$host $P)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
cmake_launch=()
[ ${#launcher[@]} -gt 0 ] && cmake_launch=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)

if ! done_before libjpeg-turbo; then
  begin libjpeg-turbo
  src=$(unpack libjpeg-turbo)
  b=$work/build/libjpeg-turbo && rm -rf "$b"
  run libjpeg-turbo.log cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    "${cmake_launch[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$P" -DCMAKE_INSTALL_LIBDIR=lib \
    -DENABLE_STATIC=OFF -DENABLE_SHARED=ON -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DREQUIRE_SIMD=ON
  run libjpeg-turbo.log cmake --build "$b" -j"$jobs" --target turbojpeg jpeg
  # Only the libraries, headers and pkg-config files: no tools, no docs.
  cp "$b"/libturbojpeg.dll "$b"/libjpeg-62.dll "$P/bin/"
  cp "$b"/libturbojpeg.dll.a "$b"/libjpeg.dll.a "$P/lib/"
  cp "$src"/turbojpeg.h "$src"/jpeglib.h "$src"/jmorecfg.h "$src"/jerror.h "$b"/jconfig.h "$P/include/"
  cp "$b"/pkgscripts/libturbojpeg.pc "$b"/pkgscripts/libjpeg.pc "$P/lib/pkgconfig/"
  finish libjpeg-turbo
fi

if ! done_before utf8proc; then
  begin utf8proc
  src=$(unpack utf8proc)
  b=$work/build/utf8proc && rm -rf "$b"
  run utf8proc.log cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    "${cmake_launch[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$P" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=ON -DUTF8PROC_ENABLE_TESTING=OFF -DUTF8PROC_INSTALL=ON
  run utf8proc.log cmake --build "$b" -j"$jobs"
  run utf8proc.log cmake --install "$b"
  finish utf8proc
fi

# ---- check and seal ----
for f in bin/libglib-2.0-0.dll bin/libgstreamer-1.0-0.dll bin/libcrypto-3-x64.dll bin/libssl-3-x64.dll \
  bin/libturbojpeg.dll bin/libnice-10.dll bin/libsrtp2-1.dll lib/gstreamer-1.0/libgstwebrtc.dll \
  lib/gstreamer-1.0/libgstnice.dll lib/gstreamer-1.0/libgstdtls.dll lib/gstreamer-1.0/libgstsrtp.dll \
  lib/gstreamer-1.0/libgstsctp.dll lib/gstreamer-1.0/libgstrtpmanager.dll lib/gstreamer-1.0/libgstrtp.dll \
  lib/gstreamer-1.0/libgstapp.dll lib/gstreamer-1.0/libgstcoreelements.dll \
  libexec/gstreamer-1.0/gst-plugin-scanner.exe lib/pkgconfig/libutf8proc.pc lib/pkgconfig/libturbojpeg.pc \
  lib/pkgconfig/gstreamer-webrtc-1.0.pc lib/pkgconfig/openssl.pc; do
  [ -e "$P/$f" ] || die "the prefix lacks $f"
done
# Some libraries install their DLLs into lib/; the contract wants all in bin/.
find "$P/lib" -maxdepth 1 -name '*.dll' -exec mv -t "$P/bin/" {} +

# The time of each step, as a table.
cat "$work"/runtime.done "$work"/libintl.done "$work"/libffi.done "$work"/pcre2.done "$work"/glib.done "$work"/openssl.done \
  "$work"/gstreamer.done "$work"/gst-base.done "$work"/libnice.done "$work"/libsrtp2.done "$work"/gst-good.done \
  "$work"/gst-bad.done "$work"/libjpeg-turbo.done "$work"/utf8proc.done |
  awk '{ t += $2; printf "%-16s %3d:%02d\n", $1, $2 / 60, $2 % 60 } END { printf "%-16s %3d:%02d\n", "total", t / 60, t % 60 }' \
    >"$P/build-times.txt"
touch "$stamp"
say "prefix complete: $P"
cat "$P/build-times.txt" >&2
rm -rf "$work/build" "$work/src"
[ "${1:-}" = --prefix ] && echo "$P"
exit 0
