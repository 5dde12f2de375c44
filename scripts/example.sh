#!/usr/bin/env bash
# Installs what is missing, makes a Release build, generates a small example
# scene (a sphere before a wall and floor, 12 frames of 320 x 240) and runs
# the program on it: point cloud, surface reconstruction and clean-up.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRECON_BUILD_TESTS=OFF
cmake --build build/release

scene="$PWD/build/example/scene"
rm -rf "$scene"
build/release/tools/generate_scene "$scene" 12 320 240
# The generated configuration leaves the mesh phase out; run it here, keeping
# pieces of 200 triangles or more.
printf 'IfRunPossionRec 1\nMinPieceSz 200\n' >> "$scene/config.txt"
cd "$scene"
"$OLDPWD/build/release/app/VideoReconstruction"
echo "Example scene: $scene"
echo "Oriented point set: $scene/Rec/PSR.npts (the same points for viewing: $scene/Rec/PtNorm.obj)"
echo "Mesh: $scene/Rec/Model.obj (before clean-up: $scene/Rec/Model.ply)"
