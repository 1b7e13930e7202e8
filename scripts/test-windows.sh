#!/usr/bin/env bash
# Cross-builds the Windows layer and its probe with MinGW-w64, and the whole
# agent with its dependencies into dist/ (scripts/build-windows.sh, which
# builds the cached dependency prefix first when it is absent), then proves
# them for real under Wine inside a private Xvfb: screen size, capture
# against the X server's own picture, pointer moves, input reaching a
# window, both message boxes answered from outside, the executables'
# resources; and a whole session of Tolvane.exe from dist/, started in an
# empty folder with a non-ASCII name: TLS to the test signalling server
# with a CA made now and trusted through Wine's ROOT store, consent and the
# safety code answered from outside, the aiortc viewer receiving tiles of
# Wine's desktop and sending a click and text into a window of the probe,
# and the files the agent wrote (bytes and owner-only DACL). Exits non-zero
# on any failure.
#
# Everything with Wine runs inside a private network namespace with only
# loopback (the builds before it may fetch Debian's source packages).
#
# Needs the packages of `scripts/install-deps.sh core` and `windows` (make
# test-windows installs them first). Runs as root or not, without a
# terminal. Everything it makes (builds, Wine prefix, Xvfb) lives under
# build-win/ and is stopped at the end; dist/ is made as `make windows` does.
# A && B || C below is safe: B (pass, sed) always succeeds.
# shellcheck disable=SC2015,SC2001
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TOLVANE_WIN_BUILD:-$root/build-win}
native=${TOLVANE_NATIVE_BUILD:-$root/build}
dist=${TOLVANE_DIST:-$root/dist}
cross=$out/cross
run=$out/run
checks=$root/tests/win/wine_checks.py
python=/usr/bin/python3
probe_exe=$cross/win_probe.exe
driver=$native/tests/win/wine_session/wine-session
# An unusual size, so that a probe that reports it has read the X server.
screen_w=1152
screen_h=864
# The X root window's colour, which the session's tiles must show.
root_colour=3a5f8c

export WINEPREFIX=$out/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINESERVER WINEPATH || true

failures=${TOLVANE_WIN_FAILURES:-0}
pass() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }
section() { echo; echo "== $*"; }

if [ "${TOLVANE_WINE_NETNS:-}" != 1 ]; then
# ---- build ----
section "cross build"
mkdir -p "$out"
cmake -S "$root/src/win/cross" -B "$cross" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >"$out/cmake.log" 2>&1 ||
  { cat "$out/cmake.log"; exit 1; }
cmake --build "$cross"

section "Tolvane.exe and dist/ (make windows)"
start=$(date +%s)
"$root/scripts/build-windows.sh"
echo "  make windows took $(($(date +%s) - start)) s"

section "the session's Linux driver"
cmake -S "$root" -B "$native" -G Ninja >"$out/native-cmake.log" 2>&1 || { cat "$out/native-cmake.log"; exit 1; }
cmake --build "$native" --target wine-session

# None of the 21 procedures may be imported at load time: the layer's own
# imports are the loader's two procedures (and the C runtime's).
imports=$(x86_64-w64-mingw32-nm "$cross/win/libtolvane_win.a" | awk '$1 == "U" && $2 ~ /^__imp_/ {print substr($2, 7)}' | sort -u)
if [ "$(echo "$imports" | grep -vE '^(LoadLibraryExW|GetProcAddress|__acrt_iob_func|_errno)$' || true)" = "" ] &&
  echo "$imports" | grep -qx LoadLibraryExW && echo "$imports" | grep -qx GetProcAddress; then
  pass "the layer imports only LoadLibraryExW and GetProcAddress from Windows"
else
  fail "the layer imports more than the loader: $(echo "$imports" | tr '\n' ' ')"
fi

# ---- resources (no Wine needed) ----
# resources EXE NAME: the manifest, version block and icon group of EXE.
resources() {
local exe=$1 res=$run/resources/$2
section "resources of $2"
rm -rf "$res" && mkdir -p "$res"
if wrestool -x --raw -t24 -o "$res/manifest.xml" "$exe"; then
  ok=1
  for want in '35138b9a-5d96-4fbd-8e2d-a2440225f93a' '4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38' \
    '1f676c76-80e1-4239-95bb-83d0f6d0da78' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' \
    '<dpiAware[^>]*>true</dpiAware>' '<dpiAwareness[^>]*>system</dpiAwareness>' \
    'level="asInvoker"' 'uiAccess="false"'; do
    grep -q -- "$want" "$res/manifest.xml" || { ok=0; echo "    manifest lacks $want"; }
  done
  [ $ok = 1 ] && pass "manifest: Windows 7, 8, 8.1, 10; dpiAware true, dpiAwareness system; asInvoker" ||
    fail "manifest"
else
  fail "no manifest resource"
fi
if wrestool -x --raw -t16 -o "$res/version.res" "$exe" && "$python" "$checks" version "$res/version.res"; then
  pass "version block"
else
  fail "version block"
fi
if wrestool -x -t14 -o "$res/icons.ico" "$exe"; then
  listing=$(icotool -l "$res/icons.ico")
  sizes=$(echo "$listing" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=32 .*/\1x\2/p' | tr '\n' ' ')
  if [ "$sizes" = "256x256 64x64 48x48 32x32 16x16 " ] && [ "$(echo "$listing" | wc -l)" = 5 ]; then
    pass "icon group: 256, 64, 48, 32, 16 pixels, 32 bits"
  else
    fail "icon group is: $listing"
  fi
else
  fail "no icon group"
fi
}
resources "$probe_exe" win_probe.exe
resources "$dist/Tolvane.exe" Tolvane.exe

# The rest with Wine, in a network namespace of its own with only loopback
# (as root; otherwise in a user namespace as well).
ns=(unshare -n)
[ "$(id -u)" -eq 0 ] || ns=(unshare -rn)
TOLVANE_WINE_NETNS=1 TOLVANE_WIN_FAILURES=$failures exec "${ns[@]}" -- bash "$0"
fi

ip link set lo up
# ---- Xvfb and Wine ----
section "Xvfb and Wine"
mkdir -p "$run"
xvfb_pid=""
cleanup() {
  touch "$run/hold.done" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

rm -f "$run/display"
# -noreset: an X server resets (pointer back to the centre, window ids
# reused) whenever its last client leaves, which happens between probes.
Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp -noreset 3>"$run/display" </dev/null >"$run/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
[ -s "$run/display" ] || { cat "$run/xvfb.log"; echo "Xvfb did not start"; exit 1; }
DISPLAY=":$(head -n1 "$run/display")"
export DISPLAY
xsetroot -solid "#$root_colour"
echo "  Xvfb on $DISPLAY at ${screen_w}x${screen_h}x24, network: $(ip -brief link | awk '{print $1}' | tr '\n' ' ')"

wineserver -k >/dev/null 2>&1 || true  # a server left by an earlier run
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "  creating the Wine prefix (10-30 s)"
  wineboot -i </dev/null >"$run/wineboot.log" 2>&1 || { cat "$run/wineboot.log"; exit 1; }
  # Unmanaged windows: no wait for a window manager at each close.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >>"$run/wineboot.log" 2>&1
  wineserver -w
fi
wineserver -p  # keeps later runs quick
# Wine's desktop process ends when no Wine program is left and starts again
# with the next; a probe that runs meanwhile can lose its pointer move. One
# idle probe holds it up until the end.
rm -f "$run/hold.done"
wine "$probe_exe" hold "$run/hold.done" </dev/null >/dev/null 2>>"$run/wine.log" &

# probe ARGS...: runs the probe with a cap, output without the CRs of the C runtime.
probe() { timeout 120 wine "$probe_exe" "$@" </dev/null 2>>"$run/wine.log" | tr -d '\r'; }

# Waits (up to 30 s) for a mapped X window with exactly this name; prints its id.
window_named() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits (up to 30 s) until the X focus is on the window with this id.
has_focus() {
  for _ in $(seq 300); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits (up to 30 s) until the probe's output file holds the line. Probes in
# the background write straight to their file (a filter would hold the
# output back until they end), so the C runtime's CRs are stripped here.
wait_line() {
  for _ in $(seq 300); do tr -d '\r' <"$1" 2>/dev/null | grep -qx "$2" && return 0; sleep 0.1; done
  return 1
}

# ---- the probe ----
section "binding"
bound=$(probe bind || true)
nbound=$(echo "$bound" | grep -c '^bound ' || true)
if [ "$nbound" -ge 21 ] && ! echo "$bound" | grep -qv '^bound '; then
  pass "all $nbound procedures of the table bind from the system directory"
else
  fail "binding: $bound"
fi
[ "$(probe init)" = "init done" ] && pass "init (DPI awareness, console title) returns" || fail "init"

section "screen"
size=$(probe size)
[ "$size" = "size $screen_w $screen_h" ] && pass "screenSize follows Xvfb: $size" || fail "screenSize gave '$size'"

# Something an X client drew, in a colour of our own.
xlogo -geometry 300x200+40+50 -bg '#123456' -fg '#fedcba' </dev/null >/dev/null 2>&1 &
xlogo_pid=$!
window_named xlogo >/dev/null || fail "xlogo did not appear"
xdotool mousemove 700 500

# Without a window of its own, Wine gives the probe no cursor handle.
cap=$(probe capture "$run/plain.ppm" || true)
xwd -root -silent >"$run/plain.xwd"
convert "xwd:$run/plain.xwd" "$run/plain-x.ppm"
echo "$cap" | sed 's/^/    /'
echo "$cap" | grep -qx "capture $screen_w $screen_h" && pass "capture returns the screen's size" || fail "capture: $cap"
echo "$cap" | grep -qx "reused yes" && pass "a second capture reuses the buffer" || fail "second capture made a new buffer"
if echo "$cap" | grep -q 'handle=0'; then
  box=()
  echo "    Wine gave no cursor handle here: nothing drawn, as the rule says"
else
  read -r cx cy hx hy cw ch < <(echo "$cap" | sed -n 's/.* at \(-*[0-9]*\) \(-*[0-9]*\) hotspot \([0-9]*\) \([0-9]*\) size \([0-9]*\) \([0-9]*\)/\1 \2 \3 \4 \5 \6/p')
  box=(--cursor $((cx - hx)) $((cy - hy)) "$cw" "$ch")
fi
"$python" "$checks" frame "$run/plain.ppm" "$run/plain-x.ppm" "${box[@]}" --pixel 45 55 123456 &&
  pass "capture equals xwd's picture pixel for pixel (24-bit), the X client's colours included" ||
  fail "capture differs from xwd"

# With a window of its own under the pointer Wine reports the arrow cursor:
# it must be drawn at the pointer minus its hot spot, and nowhere else.
rm -f "$run/cursor.ppm" "$run/cursor.ppm.done" "$run/cursor.out"
timeout 120 wine "$probe_exe" capture "$run/cursor.ppm" window </dev/null 2>>"$run/wine.log" >"$run/cursor.out" &
cursor_probe=$!
if wait_line "$run/cursor.out" captured; then
  xwd -root -silent >"$run/cursor.xwd"
fi
touch "$run/cursor.ppm.done"
wait "$cursor_probe" || true
tr -d '\r' <"$run/cursor.out" >"$run/cursor.txt"
sed 's/^/    /' "$run/cursor.txt"
if grep -q 'handle=1' "$run/cursor.txt"; then
  read -r cx cy hx hy cw ch < <(sed -n 's/.* at \(-*[0-9]*\) \(-*[0-9]*\) hotspot \([0-9]*\) \([0-9]*\) size \([0-9]*\) \([0-9]*\)/\1 \2 \3 \4 \5 \6/p' "$run/cursor.txt")
  convert "xwd:$run/cursor.xwd" "$run/cursor-x.ppm"
  "$python" "$checks" frame "$run/cursor.ppm" "$run/cursor-x.ppm" --cursor $((cx - hx)) $((cy - hy)) "$cw" "$ch" --drawn &&
    pass "the cursor is drawn at the pointer minus its hot spot, and the rest equals xwd" ||
    fail "cursor drawing"
else
  fail "Wine gave no cursor handle even with a window under the pointer"
fi
kill "$xlogo_pid" 2>/dev/null || true

section "input"
probe move 123 456 >/dev/null
loc=$(xdotool getmouselocation)
case "$loc" in "x:123 y:456 "*) pass "moveMouse moves the X pointer ($loc)" ;; *) fail "pointer at $loc" ;; esac

# The pointer starts outside the probe's window (see the probe's comment on
# late enter events); the window is at 100,100 and 400 x 300.
xdotool mousemove 5 5
got=$(probe input || true)
want='lbuttondown 200 150
lbuttonup 200 150
mbuttondown 200 150
mbuttonup 200 150
rbuttondown 200 150
rbuttonup 200 150
wheel 360
hwheel 240
keydown 0x41 ext 0
char 0x61
keyup 0x41 ext 0
keydown 0x27 ext 1
keyup 0x27 ext 1
keydown 0xe7 ext 0
char 0xe9
keyup 0xe7 ext 0
keydown 0x9 ext 0
char 0x9
keyup 0x9 ext 0
keydown 0xe7 ext 0
char 0xd83d
keyup 0xe7 ext 0
keydown 0xe7 ext 0
char 0xde00
keyup 0xe7 ext 0
keydown 0xd ext 0
char 0xd
keyup 0xd ext 0
keydown 0xe7 ext 0
char 0x7a
keyup 0xe7 ext 0
keydown 0x51 ext 0
char 0x71
keyup 0x51 ext 0'
if [ "$got" = "$want" ]; then
  pass "buttons at the pointer, wheel (vertical first, Windows signs), keys with the extended flag, typeText (e-acute, Tab, a surrogate pair, CR LF as one Enter) reach the probe's window"
else
  fail "input reaching the window:"
  diff <(echo "$want") <(echo "$got") | sed 's/^/    /' || true
fi

section "dialogs"
# answer TITLE KEYS PAUSE PROBE-ARGS...: the probe asks; once the box is up
# (and PAUSE seconds later) the keys go to it from outside, typed through
# XTEST into the box, which Wine gives the X focus; prints the probe's line.
# (Keys sent to the box's window with XSendEvent, `key --window`, sometimes
# reach Wine twice, and the copy answers the next box; letter keys are not
# reliable either, so only Tab and Return are used.)
answer() {
  local title=$1 key=$2 pause=$3 outf=$run/dialog.out id
  rm -f "$outf"
  shift 3
  timeout 120 wine "$probe_exe" "$@" </dev/null 2>>"$run/wine.log" >"$outf" &
  local pid=$!
  id=$(window_named "$title") || { wait "$pid" || true; echo "no box"; return 0; }
  # Wine maps the box before it gives it the X focus; a key sent in between
  # goes to the window under the pointer, or nowhere.
  has_focus "$id" || { kill "$pid" 2>/dev/null; wait "$pid" || true; echo "the box never got the focus"; return 0; }
  if [ "$pause" != 0 ]; then
    sleep "$pause"
    if ! xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
      wait "$pid" || true
      echo "closed by itself: $(tr -d '\r' <"$outf")"
      return 0
    fi
  fi
  # shellcheck disable=SC2086  # KEYS is a list of key names
  xdotool key $key
  wait "$pid" || true
  tr -d '\r' <"$outf"
}

# Windows closes an unanswered question after its time-out; Wine 8's
# MessageBoxTimeoutW ignores the time-out, so here the box must still be
# open after it has passed, and the answer decides. Should Wine start to
# honour it, the box closes by itself with No, which passes too.
# No has the focus at first, so Tab moves it to Yes.
res=$(answer "Tolvane timed" "Tab Return" 3 ask "Tolvane timed" "Allow? Click Yes." 1000)
case "$res" in
  "ask yes after "*) pass "ask is true for Yes ($res)"
    echo "    note: Wine ignores MessageBoxTimeoutW's time-out: the box was still open 2 s after its 1 s time-out" ;;
  "closed by itself: ask no after "*) pass "ask timed out by itself and gave false ($res)" ;;
  *) fail "ask answered Yes gave '$res'" ;;
esac
res=$(answer "Tolvane default" Return 0 ask "Tolvane default" "Enter picks the preselected answer" 60000)
case "$res" in "ask no after "*) pass "No is preselected: Enter gives false" ;; *) fail "Enter gave '$res'" ;; esac
res=$(answer "Tolvane no" "Tab Tab Return" 0 ask "Tolvane no" "Click No" 60000)
case "$res" in "ask no after "*) pass "ask is false for No (focus to Yes and back)" ;; *) fail "No gave '$res'" ;; esac
res=$(answer "Tolvane alert" Return 0 alert "Tolvane alert" "Something went wrong")
[ "$res" = "alert returned" ] && pass "alert returns after OK" || fail "alert gave '$res'"

section "the agent: a whole session with Tolvane.exe from dist/"
# An empty folder with a non-ASCII name, holding only a copy of dist/.
folder=$run/Tolvane-Prüfung-日本
rm -rf "$folder" && mkdir -p "$folder"
cp -r "$dist"/. "$folder/"
xdotool mousemove 700 600
if ! "$driver" "$probe_exe" "$folder/Tolvane.exe" "$run" "$root_colour" 2>>"$run/session.log"; then
  failures=$((failures + 1))
  echo "    the agent's console (last lines):"
  tail -n 30 "$run/agent-console.txt" 2>/dev/null | sed 's/^/    | /' || true
fi

if [ -f "$folder/tolvane.json" ] && [ -f "$folder/tolvane-sessions.log" ]; then
  "$python" "$checks" agentfiles "$folder" &&
    pass "tolvane.json and the session log were written in the non-ASCII folder, LF only, the session's events in the log" ||
    fail "the agent's files"
  for f in tolvane.json tolvane-sessions.log; do
    winpath="Z:$(echo "$folder/$f" | tr / '\\')"
    probe dacl "$winpath" >"$run/dacl-$f.txt" || true
    "$python" "$checks" dacl "$run/dacl-$f.txt" &&
      pass "$f: owner-only DACL, read back with GetNamedSecurityInfoW" ||
      fail "$f: DACL is not owner-only"
  done
else
  fail "the agent wrote no tolvane.json or no log in $folder: $(ls "$folder" | tr '\n' ' ')"
fi

echo
if [ "$failures" -ne 0 ]; then
  echo "test-windows: $failures check(s) failed (logs in $run)"
  exit 1
fi
echo "test-windows: all checks passed"
