#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for FUZZ_SECONDS
# (default 30) over a copy of its seed corpus, so the repository is never
# written. Usage: scripts/fuzz.sh [harness ...]   (default: all of them)
# A crash or a broken invariant stops with the reproducer's path and exit 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-30}"
build="${FUZZ_BUILD:-build-fuzz}"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DTOLVANE_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do harnesses+=("$(basename "$d")"); done
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-fuzz.XXXXXX")"
failed=()
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h/corpus" "$work/$h/found"
  cp fuzz/corpus/"$h"/* "$work/$h/corpus/"
  echo "== $h: ${seconds} s"
  if ! "$build/fuzz/${h}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/$h/found/" "$work/$h/corpus" 2>"$work/$h/log"; then
    failed+=("$h")
  fi
  grep -E '^#[0-9]+ *DONE|stat::number_of_executed_units|SUMMARY|invariant broken' "$work/$h/log" || true
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]} (logs and reproducers under $work)" >&2
  exit 1
fi
rm -rf "$work"
echo "Every harness ran ${seconds} s without a finding."
