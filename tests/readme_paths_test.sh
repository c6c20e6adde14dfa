#!/usr/bin/env bash
# Every path in the source tree that README.md names exists, so a rename
# cannot leave the README behind.
#
# A path is a run of the characters [A-Za-z0-9_.<>/-] that holds a '/',
# wherever it stands (in backticks, parentheses or code blocks), taken
# relative to the checkout ("./run.sh" is "run.sh"; a full stop that ends a
# sentence is not part of it). Not checked:
#   - absolute paths (/etc/udev/rules.d, /usr/local): the system's, not ours;
#   - anything with a <placeholder> (<prefix>/lib, data/spi/xal_bridges/<IDCODE>.fs,
#     <orvex-t7p/jtag/jtag.h>): a pattern, not a file;
#   - paths under build/ or build-*/, what a build writes;
#   - paths under bin/, lib/, include/ or share/, relative to an install prefix;
#   - prose such as "MB/s" or "ENDIR/ENDDR": a run that neither starts with a
#     top-level entry of the checkout nor ends in a file extension or a '/'.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readme="$root/README.md"
checked=0 missing=()
while IFS= read -r path; do
  path=${path#./} path=${path%.}
  first=${path%%/*}
  case "$path" in /* | *"<"* | *">"*) continue ;; esac
  case "$first" in build | build-* | bin | lib | include | share) continue ;; esac
  if [ ! -e "$root/$first" ] && [[ ! "$path" =~ (\.[A-Za-z0-9]+|/)$ ]]; then continue; fi
  checked=$((checked + 1))
  [ -e "$root/$path" ] || missing+=("$path")
done < <(grep -oE '[A-Za-z0-9_.<>/-]*/[A-Za-z0-9_.<>/-]*' "$readme" | sort -u)
[ "$checked" -gt 0 ] || { echo "FAIL: no paths found in $readme" >&2; exit 1; }
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: README.md names paths that do not exist in the source tree:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "ok: $checked paths"
