#!/usr/bin/env bash
# Builds and runs every benchmark (optimised build).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_TESTS=OFF
cmake --build build-bench -j"$(nproc)"
for b in build-bench/benchmarks/*; do
  [ -x "$b" ] && (cd build-bench/bin && "../benchmarks/$(basename "$b")" "$@")
done
