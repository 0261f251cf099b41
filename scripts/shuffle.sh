#!/usr/bin/env bash
# Runs every GoogleTest program of a build once whole, its tests in a shuffled order, to show a
# test that leans on what another one left behind (ctest runs each test in a process of its
# own and never would). Usage: shuffle.sh BUILD_DIR [SEED...] [-- CTEST_ARGS...]; without a
# seed one is drawn and printed, so that a failing order can be run again.
set -uo pipefail
build=$1
shift
seeds=()
while (($#)) && [[ $1 != -- ]]; do seeds+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
((${#seeds[@]})) || seeds=($((RANDOM % 99999 + 1)))
jobs=${SHUFFLE_JOBS:-4}

# Each program once, with the environment ctest gives its tests.
programs=$(cd "$build" && ctest --show-only=json-v1 "$@" | python3 -c '
import json, sys
seen = {}
for t in json.load(sys.stdin)["tests"]:
    c = t.get("command") or []
    if len(c) < 2 or not any(a.startswith("--gtest_filter") for a in c) or c[0] in seen:
        continue
    env = []
    for p in t.get("properties", []):
        if p["name"] == "ENVIRONMENT":
            env = p["value"]
    seen[c[0]] = env
for program, env in seen.items():
    print("\t".join([program] + env))
')

kept=$(realpath "$build")/shuffled
rm -rf "$kept"
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
for seed in "${seeds[@]}"; do
  echo "-- every test program whole, shuffled with seed $seed"
  while IFS=$'\t' read -ra fields; do
    program=${fields[0]}
    name=$(basename "$program")
    out=$log/$name.$seed
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
    (
      cd "$(dirname "$program")" || exit
      if env "${fields[@]:1}" "$program" --gtest_shuffle --gtest_random_seed="$seed" </dev/null >"$out" 2>&1; then
        echo "   passed: $name"
      else
        echo "   FAILED: $name (seed $seed)"
        grep -E '^\[  FAILED  \] [A-Za-z]' "$out" | sort -u | sed 's/^/     /'
        mkdir -p "$kept" && cp "$out" "$kept/" && echo "     output: $kept/$name.$seed"
        touch "$out.failed"
      fi
    ) &
  done <<<"$programs"
  wait
done
! compgen -G "$log/*.failed" >/dev/null
