#!/usr/bin/env bash
# Instructions per entity of each registry case at N = 100,000, counted by callgrind.
# Each case of bench_ecs_registry runs once; only its measure... function is counted,
# so the set-up around it is left out. Instruction counts, unlike times, hardly vary
# between runs on a shared machine.
#
# Usage: tools/ecs_instructions.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
BENCH="$BUILD/bench/bench_ecs_registry"
N=100000

command -v valgrind >/dev/null || { echo "valgrind is needed (Debian package valgrind)" >&2; exit 1; }
[[ -x "$BENCH" ]] || { echo "no $BENCH: build it with 'scripts/setup.sh dev' first" >&2; exit 1; }

# benchmark | function counted
CASES=(
  "BM_Create|measureCreate("
  "BM_CreateWithTwo|measureCreateWithTwo("
  "BM_Emplace|measureEmplace("
  "BM_EmplaceTwo|measureEmplaceTwo("
  "BM_ViewOneEach|measureViewOneEach("
  "BM_PlainArrayEach|measurePlainArrayEach("
  "BM_ViewOneRangeFor|measureViewOneRangeFor("
  "BM_ViewOneRangeForKept|measureViewOneRangeForKept("
  "BM_ViewTwoEach|measureViewTwoEach("
  "BM_ViewTwoHalfEach|measureViewTwoHalfEach("
  "BM_Destroy|measureDestroy("
  "BM_DestroyBare|measureDestroy("
  "BM_DestroyWithEmptyStorages|measureDestroy("
  "BM_RuntimeViewTwo|measureRuntimeViewTwo("
  "BM_RuntimeViewTwoWalkOnly|measureRuntimeViewTwoWalkOnly("
)

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

printf '%-30s %14s %12s\n' case instructions per_entity
for entry in "${CASES[@]}"; do
  name="${entry%%|*}"
  fn="${entry#*|}"
  file="$OUT/$name.out"
  # A minimum time of 0 runs the benchmark body exactly once.
  valgrind --tool=callgrind --callgrind-out-file="$file" --toggle-collect="*::$fn*" \
    "$BENCH" --benchmark_filter="^$name/$N\$" --benchmark_min_time=0 >"$OUT/$name.log" 2>&1 ||
    { cat "$OUT/$name.log" >&2; exit 1; }
  grep -q "^$name/$N " "$OUT/$name.log" || { echo "$name/$N did not run" >&2; exit 1; }
  total="$(awk '/^(summary|totals):/ { print $2; exit }' "$file")"
  awk -v n="$name" -v t="$total" -v e="$N" 'BEGIN { printf "%-30s %14d %12.1f\n", n, t, t / e }'
done
