#!/usr/bin/env bash
# Runs every built fuzz target over its seed corpus for the given number of seconds (default 20).
# Targets are build/fuzz/fuzz/<module>/fuzz_<name>; corpora are fuzz/<module>/corpus/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
found=0
for bin in build/fuzz/fuzz/*/fuzz_*; do
  [ -x "$bin" ] || continue
  found=1
  module=$(basename "$(dirname "$bin")")
  name=$(basename "$bin"); name=${name#fuzz_}
  corpus=fuzz/$module/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "-- $module/$name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>&1 | tail -n 3
  rm -rf "$work"
done
[ "$found" = 1 ] || echo "no fuzz targets built"
