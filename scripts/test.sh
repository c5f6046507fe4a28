#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, GL tests under
# Xvfb, and end-to-end tests that drive the real game on private Xvfb displays.
# Then does the same with an AddressSanitizer + UndefinedBehaviorSanitizer build.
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

echo "== Release build and tests"
scripts/setup.sh release
run_ctest release

echo "== Formatting and static analysis"
scripts/check_format.sh
scripts/check_tidy.sh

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

echo "== Fuzzing"
# A clang build instrumented for libFuzzer, ASan and UBSan. Each target runs for a
# bounded time from the committed seeds; a crash, leak, timeout or sanitizer report
# fails the run and leaves the input under build-fuzz/artifacts/, to be kept under
# fuzz/regressions/ once mended (the unit tests replay those).
scripts/setup.sh fuzz
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
run_fuzzer() {
  local name="$1"
  local corpus artifacts status=0
  corpus="$(mktemp -d)"
  artifacts="$ROOT/build-fuzz/artifacts/$name/"
  mkdir -p "$artifacts"
  # Standard output and error of the game are closed; libFuzzer and the sanitizers
  # still report on a copy of standard error.
  ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1" \
    "$ROOT/build-fuzz/fuzz/fuzz_$name" -max_total_time="$FUZZ_SECONDS" -timeout=30 -max_len=4096 \
    -close_fd_mask=3 -dict="$ROOT/fuzz/$name.dict" -artifact_prefix="$artifacts" \
    "$corpus" "$ROOT/fuzz/corpus/$name" </dev/null || status=$?
  rm -rf "$corpus"
  return "$status"
}
run_fuzzer lua_chunk
