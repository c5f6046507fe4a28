#!/usr/bin/env bash
# Installs what is missing, builds the game if needed, and starts it from the build folder,
# which holds its own copy of assets/. Only the game, its assets and the font are built, so
# a first start waits for no test or benchmark (scripts/test.sh builds everything).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release klav klav_assets
cd build
exec ./klav
