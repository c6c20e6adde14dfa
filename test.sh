#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: first the
# normal build, then the whole suite again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
ctest --test-dir build --output-on-failure -j"$JOBS"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON -DORVEX_BENCH=OFF
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=verify_asan_link_order=0 ctest --test-dir build-asan --output-on-failure -j"$JOBS"
echo "All tests passed."
