#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Tolvane need.
# Usage: scripts/install-deps.sh [core|windows|all]   (default: core)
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
  libsqlite3-dev libcli11-dev
  libx11-dev libxext-dev libxfixes-dev libxtst-dev libxrandr-dev
  xvfb zenity x11-apps x11-utils x11-xserver-utils x11-xkb-utils xkb-data xdotool
)
windows=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 xvfb x11-apps x11-utils xdotool icoutils imagemagick
  cmake ninja-build python3
)

case "${1:-core}" in
  core) want=("${core[@]}") ;;
  windows) want=("${windows[@]}") ;;
  all) want=("${core[@]}" "${windows[@]}") ;;
  *) echo "usage: $0 [core|windows|all]" >&2; exit 2 ;;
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

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# playwright-core for the browser tests, exactly as package-lock.json pins
# it; again only when the lock changed since the last install.
cd "$(dirname "$0")/.."
if [ "${1:-core}" != windows ] && [ ! node_modules/.package-lock.json -nt package-lock.json ]; then
  npm ci --no-audit --no-fund --ignore-scripts
fi
