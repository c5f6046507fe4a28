#!/usr/bin/env bash
# Installs what is missing, builds if needed, and starts the game from the build
# folder, which holds its own copy of assets/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd build
exec ./klav
