#!/usr/bin/env bash
# ./run.sh on a machine without a display: one line saying so, exit 1, and
# nothing built or started (Qt would abort).
set -u
out=$(cd "$(dirname "$0")/.." && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./run.sh 2>&1)
rc=$?
if [ "$rc" -ne 1 ] || [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ] || [[ "$out" != *"no display"* ]]; then
  echo "run.sh without a display: exit $rc, output:"; printf '%s\n' "$out"
  exit 1
fi
echo "ok: $out"
