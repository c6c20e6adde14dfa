#!/usr/bin/env bash
# scripts/setup.sh as a user who is not root, on a machine without sudo: one
# line naming the missing packages and saying they need root, a failing exit,
# and no attempt to install. Runs as nobody when started as root; the script
# and the stand-in commands are copied where that user can reach them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/checkout/scripts" "$tmp/bin"
cp "$root/scripts/setup.sh" "$tmp/checkout/scripts/"
# PATH is only this folder, so there is no sudo: the few tools setup.sh needs,
# a dpkg that reports the packages named in $tmp/absent as not installed, and
# an apt-get that must not be reached.
for tool in dirname id cmp; do ln -s "$(command -v "$tool")" "$tmp/bin/$tool"; done
cat >"$tmp/bin/dpkg" <<SCRIPT
#!/bin/bash
while read -r p; do [ "\$p" != "\$2" ] || exit 1; done <"$tmp/absent"
SCRIPT
cat >"$tmp/bin/apt-get" <<SCRIPT
#!/bin/bash
echo "apt-get \$*"
exit 100
SCRIPT
chmod -R a+rX "$tmp" && chmod +x "$tmp/bin/dpkg" "$tmp/bin/apt-get"

as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
[ -z "$(PATH="$tmp/bin" command -v sudo)" ] || fail "sudo is on the test's PATH"

# missing packages | what the line must name
cases=(
  "libgmp-dev|missing packages libgmp-dev;"
  "libgtest-dev xvfb|missing packages libgtest-dev xvfb;"
)
for c in "${cases[@]}"; do
  tr ' ' '\n' <<<"${c%%|*}" >"$tmp/absent"
  set +e
  out=$(cd / && "${as_user[@]}" env -i PATH="$tmp/bin" /bin/bash "$tmp/checkout/scripts/setup.sh" 2>&1)
  rc=$?
  set -e
  [ $rc -ne 0 ] || fail "exit 0 with ${c%%|*} missing: $out"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "not one line: $out"
  [[ "$out" == *"${c#*|}"* && "$out" == *"as root"* ]] || fail "the line does not say what to install as root: $out"
  [[ "$out" != *"apt-get update"* && "$out" != *"not found"* ]] || fail "tried to install: $out"
done
echo "ok: $out"
