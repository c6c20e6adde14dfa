#!/usr/bin/env bash
# Installs what is missing, builds, and starts the cable UID editor.
set -euo pipefail
cd "$(dirname "$0")"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)" >&2
  exit 1
fi
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the window; ./test.sh builds the tests.
cmake --build build --target T7P_UID_Editor -j"$(nproc)"
exec ./build/bin/T7P_UID_Editor "$@"
