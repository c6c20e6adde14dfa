#!/usr/bin/env bash
# Installs what is missing, builds, and starts the cable UID editor.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
exec ./build/bin/T7P_UID_Editor "$@"
