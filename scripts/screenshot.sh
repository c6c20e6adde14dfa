#!/usr/bin/env bash
# Makes docs/screenshot.png: the real editor window after a scan of three
# simulated cables, shown on a virtual X display (Xvfb).
# Usage: scripts/screenshot.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
./scripts/setup.sh
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target editor_demo
mkdir -p docs
xvfb-run -a -s "-screen 0 1280x1024x24" \
  env QT_QPA_PLATFORM=xcb "$BUILD/test-support/editor_demo" docs/screenshot.png
echo "Wrote docs/screenshot.png"
