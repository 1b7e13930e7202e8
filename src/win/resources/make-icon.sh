#!/usr/bin/env bash
# Draws Tolvane's icon at the five sizes the executable carries and packs
# them into one icon file: a blue rounded square with a white T and a green
# "connected" dot. Needs ImageMagick and icoutils. The result is committed
# (tolvane.ico), so building needs neither; run this again after a change.
# Usage: src/win/resources/make-icon.sh [out.ico]
set -euo pipefail
out=${1:-"$(dirname "$0")/tolvane.ico"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for s in 256 64 48 32 16; do
  r=$((s / 6)); m=$((s / 16))
  bar=$((s / 7)); top=$((s * 5 / 20)); mid=$((s / 2))
  dot=$((s / 9)); dx=$((s * 3 / 4)); dy=$((s * 3 / 4))
  convert -size "${s}x${s}" xc:none \
    -fill '#1d5fbf' -draw "roundrectangle $m,$m $((s - m - 1)),$((s - m - 1)) $r,$r" \
    -fill white \
    -draw "rectangle $((s / 4)),$top $((s * 3 / 4 - 1)),$((top + bar - 1))" \
    -draw "rectangle $((mid - bar / 2)),$top $((mid + (bar + 1) / 2 - 1)),$((s * 4 / 5 - 1))" \
    -fill '#3ccf6e' -draw "circle $dx,$dy $((dx + dot)),$dy" \
    -define png:color-type=6 "PNG32:$work/$s.png"
done
# The largest image goes in as PNG, the others as 32-bit bitmaps.
icotool -c -o "$out" --raw="$work/256.png" "$work/64.png" "$work/48.png" "$work/32.png" "$work/16.png"
icotool -l "$out"
