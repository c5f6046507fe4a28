#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over every C++ source file, in parallel,
# with the flags of the dev build (build/compile_commands.json; `scripts/setup.sh dev` makes
# it), and fails on any warning. Files that build only elsewhere (the fuzz targets, the
# asset generator) get the flags clang-tidy infers from their neighbours.
#   scripts/check_tidy.sh [file...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD="${TIDY_BUILD_DIR:-build}"
CLANG_TIDY="${CLANG_TIDY:-clang-tidy-14}"
command -v "$CLANG_TIDY" >/dev/null || CLANG_TIDY=clang-tidy
JOBS="${TIDY_JOBS:-$(nproc)}"

if [ ! -f "$BUILD/compile_commands.json" ]; then
  echo "$BUILD/compile_commands.json is missing: run scripts/setup.sh dev first" >&2
  exit 1
fi

if (($#)); then
  files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp')
else
  mapfile -t files < <(find . -path './build*' -prune -o -name '*.cpp' -print | sed 's|^\./||' | sort)
fi

# Each file's report is printed whole, so that parallel runs do not interleave.
tidy_one() {
  local file="$1" out status=0
  local extra=()
  # KLAV_SOURCE_DIR is the one definition the fuzz targets take from their own build.
  grep -qF "\"file\": \"$ROOT/$file\"" "$BUILD/compile_commands.json" ||
    extra=(--extra-arg="-DKLAV_SOURCE_DIR=\"$ROOT\"")
  out="$("$CLANG_TIDY" -p "$BUILD" --quiet --warnings-as-errors='*' --header-filter="^$ROOT/" \
    "${extra[@]}" "$file" 2>&1)" || status=$?
  if ((status)); then
    printf '== %s\n%s\n' "$file" "$out"
    return 1
  fi
}
export -f tidy_one
export ROOT BUILD CLANG_TIDY

start=$SECONDS
status=0
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$JOBS" bash -c 'tidy_one "$1"' _ || status=$?
if ((status)); then
  echo "clang-tidy found problems (see above)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files clean in $((SECONDS - start)) s"
