#!/usr/bin/env bash
# Lists the tracked C++ files that .clang-format would change and exits 1 when
# there are any. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format="${CLANG_FORMAT:-clang-format-14}"

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.cc')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r "$format" -i
  exit 0
fi

unformatted=()
for f in "${files[@]}"; do
  "$format" --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -ne 0 ]; then
  printf '%s\n' "${unformatted[@]}"
  echo "${#unformatted[@]} file(s) not formatted; make format fixes them." >&2
  exit 1
fi
echo "All ${#files[@]} C++ files are formatted."
