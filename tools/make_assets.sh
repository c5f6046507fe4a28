#!/usr/bin/env bash
# Rebuilds every generated model and texture under assets/ from tools/assetgen.cpp:
# builds the generator, runs it, converts its OBJ files to ASCII FBX (assimp) and its
# images to DDS (ImageMagick), and makes the FBX header's time stamp a fixed one so that
# a run repeats the committed files byte for byte. Needs only Debian packages:
# cmake, ninja-build, g++, libglm-dev, assimp-utils, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S tools -B build-tools -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-tools -j4 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build-tools/klav_assetgen "$work"

mkdir -p assets/models assets/textures/cubemap

for name in sub3 erythro corona_virus_texture Corona_LowPoly Tinfoil_Hat_1; do
  assimp export "$work/$name.obj" "$work/$name.fbx" -ffbxa >/dev/null
  sed -E -e '/CreationTimeStamp:/,/\}/{
      s/(Year: ).*/\12021/
      s/(Month: ).*/\11/
      s/(Day: ).*/\11/
      s/(Hour: ).*/\10/
      s/(Minute: ).*/\10/
      s/(Second: ).*/\10/
      s/(Millisecond: ).*/\10/
    }' "$work/$name.fbx" > "assets/models/$name.fbx"
done
# The torpedo stays an OBJ file, with its material library beside it.
cp "$work/45-36AN.obj" "$work/45-36AN.mtl" assets/models/

# The game reads only the top level; the driver makes the mipmaps.
dds() { # input output compression [options]
  local input="$1" output="$2" compression="$3"
  shift 3
  convert "$input" "$@" -define dds:compression="$compression" -define dds:mipmaps=0 "$output"
}
dds "$work/corona_virus.ppm" assets/textures/corona_virus.dds dxt1
dds "$work/Healz.ppm" assets/textures/Healz.dds dxt1
dds "$work/blood_vessel_banner.ppm" assets/textures/blood_vessel_banner.dds dxt1
dds "$work/FireSpot.pam" assets/textures/FireSpot.dds dxt5 -alpha on
for face in posx negx posy negy posz negz; do
  dds "$work/$face.ppm" "assets/textures/cubemap/$face.dds" dxt1
done
echo "assets regenerated"
