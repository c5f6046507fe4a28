#!/usr/bin/env bash
# Redraws docs/models.png: every model the model cache makes, lit by the game's own
# renderer, through the GL test that draws them (tests/gl/models_picture_test.cpp).
# Needs the packages of `scripts/setup.sh dev` (Xvfb, ImageMagick).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
cmake --preset dev >/dev/null
cmake --build build -j4 --target test_gl klav_assets >/dev/null
mkdir -p docs
cd build
KLAV_MODELS_PICTURE="$root/docs/models.png" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  ./tests/test_gl --gtest_filter='ModelsPicture.*'
echo "wrote docs/models.png"
