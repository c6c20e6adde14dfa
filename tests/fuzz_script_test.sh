#!/usr/bin/env bash
# scripts/fuzz.sh against stand-in fuzz targets: a finding's input is kept
# in the folder the last line names, text parsers get a large -max_len, and
# one target can be run on its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/programs"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A target that records its arguments; "crash" writes a reproducer where
# -artifact_prefix says and fails as libFuzzer does.
stand_in() {
  cat >"$tmp/programs/$1" <<SCRIPT
#!/usr/bin/env bash
echo "\$*" >"$tmp/ran-$1"
if [ "$2" = crash ]; then
  for a in "\$@"; do case "\$a" in -artifact_prefix=*) prefix=\${a#-artifact_prefix=} ;; esac; done
  printf 'reproducer' >"\${prefix}crash-0123abcd"
  echo "==1== ERROR: AddressSanitizer: heap-buffer-overflow"
  exit 1
fi
SCRIPT
  chmod +x "$tmp/programs/$1"
}
stand_in fuzz_ini ok
stand_in fuzz_uidb ok
stand_in fuzz_svf_player ok
stand_in fuzz_files_fs crash

run() { FUZZ_PROGRAMS="$tmp/programs" FUZZ_FINDINGS="$tmp/findings" "$root/scripts/fuzz.sh" "$@"; }

set +e
out=$(run 3 2>&1); rc=$?
set -e
[ $rc -eq 1 ] || fail "a finding must fail the run (exit $rc): $out"
last=$(printf '%s\n' "$out" | tail -1)
[[ "$last" == *"$tmp/findings"* ]] || fail "the last line does not name the findings folder: $last"
[ "$(cat "$tmp/findings/fuzz_files_fs/crash-0123abcd")" = reproducer ] || fail "the reproducer was not kept: $out"
[[ "$out" == *"heap-buffer-overflow"* ]] || fail "the finding's report is not shown: $out"
grep -q -- "-max_total_time=3" "$tmp/ran-fuzz_ini" || fail "seconds per target not passed: $(cat "$tmp/ran-fuzz_ini")"
grep -q -- "-max_len=65536" "$tmp/ran-fuzz_ini" || fail "a text parser lacks -max_len: $(cat "$tmp/ran-fuzz_ini")"
# The SVF reader reads 64 KiB chunks: its inputs must reach past one.
grep -q -- "-max_len=131072" "$tmp/ran-fuzz_svf_player" || fail "the SVF player lacks -max_len: $(cat "$tmp/ran-fuzz_svf_player")"
grep -q -- "-max_len" "$tmp/ran-fuzz_uidb" && fail "a binary reader got -max_len: $(cat "$tmp/ran-fuzz_uidb")"
[ ! -d "$tmp/findings/fuzz_ini" ] || fail "an empty findings folder was left for fuzz_ini"

# One target on its own; the earlier finding stays.
rm -f "$tmp"/ran-*
out=$(run 7 fuzz_uidb)
[ -f "$tmp/ran-fuzz_uidb" ] && [ ! -f "$tmp/ran-fuzz_ini" ] && [ ! -f "$tmp/ran-fuzz_files_fs" ] \
  || fail "not only the chosen target ran: $(ls "$tmp")"
grep -q -- "-max_total_time=7" "$tmp/ran-fuzz_uidb" || fail "seconds not passed to the chosen target"
[ -f "$tmp/findings/fuzz_files_fs/crash-0123abcd" ] || fail "a later run removed an earlier finding"
[[ "$(printf '%s\n' "$out" | tail -1)" == *"1 inputs of earlier runs kept in $tmp/findings"* ]] \
  || fail "last line: $(printf '%s\n' "$out" | tail -1)"

set +e
out=$(run 1 fuzz_nothing 2>&1); rc=$?
set -e
[ $rc -eq 2 ] || fail "an unknown target must be refused (exit $rc): $out"
echo "ok"
