#!/usr/bin/env bash
# The demo program over three simulated cables: with no argument the window
# opens and stays open until closed; with a file name it saves a picture of
# the scanned window. scripts/demo.sh refuses to start without a display.
# Usage: editor_demo_test.sh <editor_demo program>
set -euo pipefail
demo=$1
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

"$demo" "$tmp/shot.png" || fail "the picture run failed"
[ "$(head -c 4 "$tmp/shot.png" | od -An -tx1 | tr -d ' ')" = 89504e47 ] || fail "no PNG written"

set +e
timeout 2 "$demo" 2>"$tmp/err"; rc=$?
set -e
[ $rc -eq 124 ] || fail "the window did not stay open (exit $rc): $(cat "$tmp/err")"
grep -q "three simulated cables" "$tmp/err" || fail "no note that the cables are simulated: $(cat "$tmp/err")"

set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$root/scripts/demo.sh" 2>&1); rc=$?
set -e
[ $rc -eq 1 ] && [[ "$out" == *"no display"* ]] || fail "demo.sh without a display (exit $rc): $out"
echo ok
