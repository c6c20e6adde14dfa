#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
./scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_FUZZ=ON
cmake --build build-fuzz -j"$(nproc)"
shopt -s nullglob
status=0
for f in build-fuzz/fuzzers/*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "== $name (${SECONDS_EACH}s)"
  if ! ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "$f" -max_total_time="$SECONDS_EACH" \
        -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=0 "$work" "${seeds[@]}" \
        >"$work/log" 2>&1; then
    echo "FINDING in $name:"; tail -40 "$work/log"; status=1
  fi
  rm -rf "$work"
done
exit $status
