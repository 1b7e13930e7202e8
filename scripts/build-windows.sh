#!/usr/bin/env bash
# `make windows`: the dependency prefix (scripts/windows-deps.sh, built once
# and cached), the cross build of Tolvane.exe against it, and dist/:
#   dist/Tolvane.exe and every DLL it needs beside it
#   dist/lib/gstreamer-1.0/        the plugins webrtcbin needs
#   dist/libexec/gstreamer-1.0/    gst-plugin-scanner.exe
# The DLLs are found by walking the imports (objdump -p) from the executable
# and the plugins: a DLL that is neither in the prefix nor one of Windows'
# own stops the build; nothing unused is copied. The scanner is there for
# GStreamer's layout only: GStreamer 1.22 never starts it on Windows (it
# loads plugins in-process there), so its DLLs are not copied beside it.
#
# Environment: TOLVANE_WIN_BUILD (default build-win), TOLVANE_DIST (default dist).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TOLVANE_WIN_BUILD:-$root/build-win}
dist=${TOLVANE_DIST:-$root/dist}
host=x86_64-w64-mingw32

# Every element webrtcbin makes for data channels: itself, ICE, DTLS, SRTP,
# SCTP, the RTP session machinery, and the core and app elements around them.
plugins=(coreelements app nice webrtc dtls srtp sctp rtpmanager rtp)

prefix=$("$root/scripts/windows-deps.sh" --prefix)
echo "windows: dependencies in $prefix" >&2

mkdir -p "$out"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$out/agent" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DTOLVANE_WIN_DEPS="$prefix" "${launcher[@]}" >"$out/agent-cmake.log" 2>&1 ||
  { cat "$out/agent-cmake.log"; exit 1; }
cmake --build "$out/agent" --target tolvane -j"${TOLVANE_WIN_JOBS:-2}"
exe=$out/agent/Tolvane.exe
[ -f "$exe" ] || { echo "windows: the build made no $exe" >&2; exit 1; }

# ---- dist/ ----
rm -rf "$dist"
mkdir -p "$dist/lib/gstreamer-1.0" "$dist/libexec/gstreamer-1.0"
# Without its debug information (build-win/agent keeps the full one).
$host-strip --strip-debug -o "$dist/Tolvane.exe" "$exe"
for p in "${plugins[@]}"; do
  cp "$prefix/lib/gstreamer-1.0/libgst$p.dll" "$dist/lib/gstreamer-1.0/"
done
cp "$prefix/libexec/gstreamer-1.0/gst-plugin-scanner.exe" "$dist/libexec/gstreamer-1.0/"

# The DLLs a PE file imports, lower-cased.
imports() { $host-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]'; }
# Windows' own DLLs are those MinGW has an import library for.
is_system() {
  local base=${1%.dll}
  [ -f "/usr/$host/lib/lib$base.a" ] || [[ $1 == api-ms-win-* ]]
}
declare -A in_prefix
for f in "$prefix"/bin/*.dll; do
  n=$(basename "$f")
  in_prefix[${n,,}]=$f
done

# close DIR FILE...: copies into DIR every prefix DLL that FILEs need,
# directly or through each other (Windows looks for them beside the
# executable that starts the process, also for the plugins it loads).
declare -A system_used
close() {
  local dir=$1 queue=("${@:2}") f name missing=0
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}
    queue=("${queue[@]:1}")
    for name in $(imports "$f"); do
      if [ -n "${in_prefix[$name]:-}" ]; then
        if [ ! -f "$dir/$name" ]; then
          cp "${in_prefix[$name]}" "$dir/$name"
          queue+=("$dir/$name")
        fi
      elif is_system "$name"; then
        system_used[$name]=1
      else
        echo "windows: $(basename "$f") needs $name, which is neither in the prefix nor part of Windows" >&2
        missing=1
      fi
    done
  done
  return $missing
}
close "$dist" "$dist/Tolvane.exe" "$dist"/lib/gstreamer-1.0/*.dll

# File names on Windows are as the imports spell them: keep the prefix's case.
for f in "$dist"/*.dll; do
  [ -e "$f" ] || continue
  real=$(basename "${in_prefix[$(basename "$f")]}")
  [ "$(basename "$f")" = "$real" ] || mv "$f" "$(dirname "$f")/$real"
done

{
  echo "windows: dist/ holds $(find "$dist" -type f | wc -l) files, $(du -sh "$dist" | cut -f1)"
  echo "  beside Tolvane.exe: $(find "$dist" -maxdepth 1 -name '*.dll' -printf '%f\n' | sort | tr '\n' ' ')"
  echo "  plugins: ${plugins[*]}"
  echo "  from Windows: $(echo "${!system_used[@]}" | tr ' ' '\n' | sort | tr '\n' ' ')"
} >&2
