#!/usr/bin/env bash
# Installs what is missing and makes a Release build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRECON_BUILD_TESTS=OFF
cmake --build build/release
echo "Release build in build/release."
