#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (Debug, in build/test) and runs every test
# through CTest. With "release" it then builds and runs them again optimised
# as shipped (Release, in build/test-release); that doubles the build time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRECON_SANITIZE=ON
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$(nproc)"

if [ "${1:-}" = "release" ]; then
  cmake -S . -B build/test-release -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build/test-release
  ctest --test-dir build/test-release --output-on-failure -j "$(nproc)"
fi
