#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while.
# Usage: scripts/fuzz.sh [seconds per target, default 20] [target...]
#   scripts/fuzz.sh 15              every target, 15 s each (what CI runs)
#   scripts/fuzz.sh 3600 fuzz_ini   one target for an hour
# Crash, leak, out-of-memory and time-out inputs are kept in the findings
# folder (one subfolder per target), named in the last line printed; replay
# one with: build-fuzz/fuzzers/<target> <file>.
# FUZZ_FINDINGS chooses another findings folder; FUZZ_TIMEOUT the seconds one
# input may take (default 10); FUZZ_PROGRAMS a folder of already built
# targets to run instead of building them.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
shift $(($# > 0 ? 1 : 0))
WANTED=("$@")
FINDINGS=${FUZZ_FINDINGS:-build-fuzz/findings}
TIMEOUT=${FUZZ_TIMEOUT:-10}
PROGRAMS=${FUZZ_PROGRAMS:-}

if [ -z "$PROGRAMS" ]; then
  ./scripts/setup.sh
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_FUZZ=ON
  cmake --build build-fuzz -j"$(nproc)"
  PROGRAMS=build-fuzz/fuzzers
fi

# Text parsers get inputs up to 64 KiB, so faults that need a long line or
# many sections are within reach; the SVF player twice that, so a line can
# run over its 64 KiB read chunk. The binary readers keep libFuzzer's default.
max_len() {
  case "$1" in
    fuzz_ini | fuzz_device_csv | fuzz_codes | fuzz_files_fs | fuzz_files_fwini | fuzz_files_userflash)
      echo "-max_len=65536" ;;
    fuzz_svf_player)
      echo "-max_len=131072" ;;
  esac
}

shopt -s nullglob
targets=()
for f in "$PROGRAMS"/*; do
  [ -f "$f" ] && [ -x "$f" ] && targets+=("$(basename "$f")")
done
if [ ${#WANTED[@]} -gt 0 ]; then
  for w in "${WANTED[@]}"; do
    if [ ! -x "$PROGRAMS/$w" ]; then
      echo "no fuzz target $w; the targets are: ${targets[*]}" >&2
      exit 2
    fi
  done
  targets=("${WANTED[@]}")
fi

status=0
for name in "${targets[@]}"; do
  f="$PROGRAMS/$name"
  work=$(mktemp -d)
  kept="$FINDINGS/$name"
  mkdir -p "$kept"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "== $name (${SECONDS_EACH}s)"
  # shellcheck disable=SC2046 # max_len gives one word or none
  if ! ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "$f" -max_total_time="$SECONDS_EACH" \
        -timeout="$TIMEOUT" -rss_limit_mb=2048 $(max_len "$name") -artifact_prefix="$kept/" \
        -print_final_stats=0 "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    echo "FINDING in $name:"; tail -40 "$work/log"; status=1
    cp "$work/log" "$kept/log-$(date +%Y%m%d-%H%M%S)"
  fi
  rm -rf "$work"  # the grown corpus; the findings stay in $kept
  rmdir "$kept" 2>/dev/null || true
done

found=$(find "$FINDINGS" -type f ! -name 'log-*' 2>/dev/null | wc -l)
if [ $status -ne 0 ]; then
  echo "Findings: $found inputs kept in $FINDINGS"
else
  echo "Findings: none in this run; $found inputs of earlier runs kept in $FINDINGS"
fi
exit $status
