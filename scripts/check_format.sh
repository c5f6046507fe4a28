#!/usr/bin/env bash
# Fails, listing the places, when a C++ file differs from what clang-format makes of it
# with the style in .clang-format. To mend: clang-format -i <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT="${CLANG_FORMAT:-clang-format-14}"
command -v "$CLANG_FORMAT" >/dev/null || CLANG_FORMAT=clang-format

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi

status=0
printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$CLANG_FORMAT" --dry-run --Werror || status=$?
if ((status)); then
  echo "Not formatted: run clang-format -i on the files above" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
