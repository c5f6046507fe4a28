#!/usr/bin/env bash
# Redraws docs/bloom_crop.png: a crop of one frame composited with the plain discrete
# Gaussian's bloom and with the game's, side by side, through the GL test that compares
# them (tests/gl/bloom_test.cpp). Needs the packages of `scripts/setup.sh dev` (Xvfb, ImageMagick).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
cmake --preset dev >/dev/null
cmake --build build -j4 --target test_gl klav_assets >/dev/null
mkdir -p docs
cd build
KLAV_BLOOM_PICTURE="$root/docs/bloom_crop.png" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  ./tests/test_gl --gtest_filter='Bloom.TheCompositedFramesLookTheSame'
echo "wrote docs/bloom_crop.png"
