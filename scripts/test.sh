#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, GL tests under
# Xvfb, and end-to-end tests that drive the real game on private Xvfb displays.
# Then builds every target with clang, does the same with an AddressSanitizer +
# UndefinedBehaviorSanitizer build, soaks the game and fuzzes its readers.
#   scripts/test.sh          everything, as CI runs it
#   scripts/test.sh quick    the dev build (game, tests and benchmarks, release-optimised
#                            with debug info) and its tests only
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
JOBS="$(nproc)"

# Builds, test selections and their sanitizer options are the presets in CMakePresets.json.
run_ctest() {
  local preset="$1"; shift
  # GL tests need a display; the e2e tests start their own Xvfb per case.
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
    ctest --preset "$preset" -j "$JOBS" "$@"
}

echo "== Dev build (game, tests and benchmarks; release-optimised, debug info) and tests"
scripts/setup.sh dev
run_ctest dev
[ "${1:-}" = quick ] && exit 0

echo "== Formatting and static analysis"
scripts/check_format.sh
scripts/check_tidy.sh

echo "== Every target with clang"
# Built, not run: the code must keep building with a second compiler, warnings as errors.
scripts/setup.sh clang

echo "== Sanitizer build and tests"
scripts/setup.sh asan
# The presets set these for the tests; the fuzzers below run with them as well.
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Leak checking for everything that runs without OpenGL (preset asan). Mesa's driver is
# unloaded at exit, so what it leaks shows up with no frames that a suppression could
# match; the GL and end-to-end tests (preset asan-gl) therefore run with every ASan and
# UBSan check but the leak one.
run_ctest asan
run_ctest asan-gl

echo "== Soak"
# Random play of the real game, each soak on an X server of its own. SOAK_SECONDS sets the
# length of both. The dev build's soak judges the memory: 140 s with the level reloaded at
# the start and every 10 s give the median rise between reloads 13 intervals, and the whole
# soak stays within three minutes on two cores.
build/tests/klav_soak --seconds "${SOAK_SECONDS:-140}" --seed 1 --reload-every 10 </dev/null
# A minute in the sanitizer build, reloaded every 20 s, for crashes, hangs and sanitizer
# reports (its memory is not judged).
ASAN_OPTIONS="detect_leaks=0:strict_string_checks=1" \
  build-asan/tests/klav_soak --seconds "${SOAK_SECONDS:-60}" --seed 1 --reload-every 20 </dev/null

echo "== Fuzzing"
# A clang build instrumented for libFuzzer, ASan and UBSan. Each target runs for a
# bounded time from the committed seeds; a crash, leak, timeout or sanitizer report
# fails the run and leaves the input under build-fuzz/artifacts/, to be kept under
# fuzz/regressions/ once mended (the unit tests replay those).
scripts/setup.sh fuzz
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
# Target and the largest input it is given (the committed level and the FBX seeds are
# bigger than most).
FUZZERS=(level:8192 schema:4096 dds:4096 shader_import:4096 settings:4096 model:16384 lua_chunk:4096)
run_fuzzer() {
  local name="$1" max_len="$2"
  local corpus artifacts status=0
  corpus="$(mktemp -d)"
  artifacts="$ROOT/build-fuzz/artifacts/$name/"
  mkdir -p "$artifacts"
  local display=()
  # The model import uploads to OpenGL: it runs in a hidden window on its own display.
  [ "$name" = model ] && display=(xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp -noreset")
  # Standard output and error of the game are closed; libFuzzer and the sanitizers
  # still report on a copy of standard error.
  ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1" \
    "${display[@]}" "$ROOT/build-fuzz/fuzz/fuzz_$name" -max_total_time="$FUZZ_SECONDS" -timeout=30 \
    -max_len="$max_len" -close_fd_mask=3 -dict="$ROOT/fuzz/$name.dict" -artifact_prefix="$artifacts" \
    "$corpus" "$ROOT/fuzz/corpus/$name" </dev/null || status=$?
  rm -rf "$corpus"
  return "$status"
}
failed=()
for entry in "${FUZZERS[@]}"; do
  run_fuzzer "${entry%%:*}" "${entry##*:}" || failed+=("${entry%%:*}")
done
if ((${#failed[@]})); then
  echo "Fuzzing found faults in: ${failed[*]} (inputs under build-fuzz/artifacts/)"
  exit 1
fi
