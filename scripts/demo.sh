#!/usr/bin/env bash
# Opens the editor window over three simulated cables, to try it without
# hardware: scan, generate and write UIDs as with real cables. The simulator
# is test support, so this runs a separate demo program built beside the
# tests (<build>/test-support/editor_demo), never the installed editor.
# Usage: scripts/demo.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "demo.sh: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)" >&2
  exit 1
fi
./scripts/setup.sh
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target editor_demo
exec "$BUILD/test-support/editor_demo"
