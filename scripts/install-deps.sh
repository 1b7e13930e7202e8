#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Tolvane need.
# Usage: scripts/install-deps.sh [core|windows|fuzz|format|all]   (default: core)
# Only missing packages are installed, so a second run costs a dpkg query.
set -euo pipefail

core=(
  build-essential cmake pkg-config ninja-build
  libboost1.81-dev libboost-url1.81-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libutf8proc-dev libturbojpeg0-dev libjpeg-turbo-progs
  libgtest-dev libgmock-dev libbenchmark-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  python3 python3-aiortc python3-websockets
  chromium iproute2
  libx11-dev libxext-dev libxfixes-dev libxtst-dev libxrandr-dev
  xvfb zenity x11-apps x11-utils x11-xserver-utils x11-xkb-utils xkb-data xdotool
  libsqlite3-dev libcli11-dev
)
windows=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 xvfb x11-apps x11-utils x11-xserver-utils xdotool icoutils imagemagick
  cmake ninja-build python3
  # The Windows dependency chain (scripts/windows-deps.sh) from Debian's
  # source packages: the tools that run on Linux while cross-building it.
  dpkg-dev meson pkg-config nasm flex bison perl make libglib2.0-dev-bin libz-mingw-w64-dev
  # The whole session under Wine: the test viewer and signalling server.
  build-essential openssl iproute2 python3-aiortc python3-websockets
)
# libFuzzer and its sanitizer runtimes come with clang's runtime package.
fuzz=(clang-14 libclang-rt-14-dev)
format=(clang-format-14)

case "${1:-core}" in
  core) want=("${core[@]}") ;;
  windows) want=("${windows[@]}") ;;
  fuzz) want=("${core[@]}" "${fuzz[@]}") ;;
  format) want=("${format[@]}") ;;
  all) want=("${core[@]}" "${windows[@]}" "${fuzz[@]}" "${format[@]}") ;;
  *) echo "usage: $0 [core|windows|fuzz|format|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
# The viewer page's tests run under Node: Debian's, unless the machine
# already has a node of its own (which then brings its own npm).
if [ "${1:-core}" != windows ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The Windows chain is built from Debian's source packages: a deb-src entry
# for the same archive and suites as the binary packages, so that
# `apt-get source` gives the versions this machine's tools were built from.
need_update=0
case "${1:-core}" in windows | all)
  src_list=/etc/apt/sources.list.d/tolvane-deb-src.sources
  if [ ! -f "$src_list" ] && ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "Adding Debian's source archive: $src_list" >&2
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$src_list" >/dev/null
    else
      { echo "Types: deb-src"; echo "URIs: http://deb.debian.org/debian"; echo "Suites: bookworm bookworm-updates"
        echo "Components: main"; echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"; echo
        echo "Types: deb-src"; echo "URIs: http://deb.debian.org/debian-security"; echo "Suites: bookworm-security"
        echo "Components: main"; echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"; } | $sudo tee "$src_list" >/dev/null
    fi
    need_update=1
  fi
  ;;
esac

if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

# playwright-core for the browser tests, exactly as package-lock.json pins
# it; again only when the lock changed since the last install.
cd "$(dirname "$0")/.."
if [ "${1:-core}" != windows ] && [ ! node_modules/.package-lock.json -nt package-lock.json ]; then
  npm ci --no-audit --no-fund --ignore-scripts
fi
