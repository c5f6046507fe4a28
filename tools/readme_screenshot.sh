#!/usr/bin/env bash
# Redraws docs/screenshot.png: level1 from the start position, taken from the real game on
# a private Xvfb display by the end-to-end test that checks that start view
# (tests/e2e/play_test.cpp). Needs the packages of `scripts/setup.sh dev` (Xvfb, xdotool,
# ImageMagick).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
cmake --preset dev >/dev/null
cmake --build build -j4 --target test_e2e klav klav_assets >/dev/null
mkdir -p docs
cd build
KLAV_SCREENSHOT="$root/docs/screenshot.png" \
  ./tests/test_e2e --gtest_filter='Play.Level1StartsQuietlyWithTheVesselCellsAndVirusesInView'
echo "wrote docs/screenshot.png"
