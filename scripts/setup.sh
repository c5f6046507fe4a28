#!/usr/bin/env bash
# Installs the Debian packages a preset needs, then configures and builds with one of the
# CMake presets (CMakePresets.json): release (the default: the game alone, which needs only
# the game's packages), dev (the game, tests and benchmarks), asan, clang (every target
# built with clang, warnings as errors) or fuzz (these four need the test tools too). Safe
# to run again: apt-get is only called for packages that are missing.
# Targets after the preset limit the build to them (and what they need); by default it
# builds everything.
#   scripts/setup.sh [preset [target...]]
# BUILD_DIR, BUILD_TYPE and CMAKE_EXTRA, when set, override the preset's folder, build
# type and add cache entries.
set -euo pipefail
cd "$(dirname "$0")/.."

PRESET="${1:-release}"

# What building and running the game needs: the compiler and build tools, the libraries,
# the OpenGL driver and the font.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libglfw3-dev libglew-dev libassimp-dev liblua5.3-dev rapidjson-dev libinih-dev
  libglm-dev libbullet-dev libfreetype-dev fonts-dejavu-core libgl1-mesa-dri
)
# What the tests, benchmarks, sanitizer and fuzz builds and the checks need besides.
if [ "$PRESET" != release ]; then
  PACKAGES+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool imagemagick assimp-utils
    clang libclang-rt-14-dev clang-format clang-tidy
  )
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

targets=("${@:2}")
build_targets=()
((${#targets[@]})) && build_targets=(--target "${targets[@]}")
overrides=()
[ -n "${BUILD_DIR:-}" ] && overrides+=(-B "$BUILD_DIR")
[ -n "${BUILD_TYPE:-}" ] && overrides+=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE")
# shellcheck disable=SC2206 # CMAKE_EXTRA is a list of arguments
overrides+=(${CMAKE_EXTRA:-})
cmake --preset "$PRESET" "${overrides[@]}" >/dev/null
if [ -n "${BUILD_DIR:-}" ]; then
  cmake --build "$BUILD_DIR" "${build_targets[@]}"
else
  cmake --build --preset "$PRESET" "${build_targets[@]}"
fi
