#!/usr/bin/env bash
# ./run.sh on a machine without a display: one line saying so, exit 1, and
# nothing built or started (Qt would abort). With a display it builds only the
# window's program (the tests are ./test.sh's) and starts it.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "$root" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./run.sh 2>&1)
rc=$?
if [ "$rc" -ne 1 ] || [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ] || [[ "$out" != *"no display"* ]]; then
  echo "run.sh without a display: exit $rc, output:"; printf '%s\n' "$out"
  exit 1
fi
echo "ok: $out"

# A copy of run.sh with stand-ins for setup.sh, cmake and the program, each
# recording how it was called.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$tmp/checkout/scripts" "$tmp/checkout/build/bin" "$tmp/bin"
cp "$root/run.sh" "$tmp/checkout/"
record() {
  printf '#!/bin/bash\necho "%s $*" >>"%s"\n' "$1" "$tmp/calls" >"$2"
  chmod +x "$2"
}
record setup "$tmp/checkout/scripts/setup.sh"
record cmake "$tmp/bin/cmake"
record editor "$tmp/checkout/build/bin/T7P_UID_Editor"
out=$(PATH="$tmp/bin:$PATH" QT_QPA_PLATFORM=offscreen "$tmp/checkout/run.sh" --an-argument 2>&1) \
  || fail "run.sh with stand-ins failed: $out"
calls=$(cat "$tmp/calls")
build=$(grep '^cmake --build' <<<"$calls") || fail "nothing built: $calls"
# The targets the build names: none means all of them.
targets=$(set -- $build; while [ $# -gt 0 ]; do
  case "$1" in --target|-t) shift; echo "$1" ;; --target=*) echo "${1#--target=}" ;; esac; shift
done)
[ "$targets" = T7P_UID_Editor ] || fail "run.sh builds '${targets:-every target}', not only the window: $build"
grep -q 'add_executable(T7P_UID_Editor ' "$root/editor/CMakeLists.txt" || fail "T7P_UID_Editor is not the window's target"
[ "$(tail -1 <<<"$calls")" = "editor --an-argument" ] || fail "the window was not started last with the arguments: $calls"
echo "ok: $build"
