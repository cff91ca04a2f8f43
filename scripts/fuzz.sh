#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds, as many at once as there are
# cores (JOBS); prints the end of every fuzzer's log and fails when one of them found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
# JOBS: how many compile jobs and fuzzers at once; all cores by default.
jobs=${JOBS:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target flashtally_fuzzers

shopt -s nullglob
fuzzers=()
for fuzzer in build/fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] && [ -f "$fuzzer" ] && fuzzers+=("$fuzzer")
done
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "no fuzz targets built" >&2
  exit 1
fi

run_fuzzer() {
  local fuzzer=$1 name corpus
  name=$(basename "$fuzzer")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  "$fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" \
    > "build/fuzz/$name.log" 2>&1
}

# Running fuzzers by process id.
declare -A running=()
failed=()
finish_one() {
  local pid=0 status=0 name
  wait -n -p pid || status=$?
  name=${running[$pid]}
  unset "running[$pid]"
  if [ "$status" -eq 0 ]; then
    echo "-- $name: ${seconds}s without a finding"
    tail -n 3 "build/fuzz/$name.log"
  else
    echo "-- $name FAILED (exit status $status)"
    tail -n 40 "build/fuzz/$name.log"
    failed+=("$name")
  fi
}

for fuzzer in "${fuzzers[@]}"; do
  while [ ${#running[@]} -ge "$jobs" ]; do
    finish_one
  done
  run_fuzzer "$fuzzer" &
  running[$!]=$(basename "$fuzzer")
done
while [ ${#running[@]} -gt 0 ]; do
  finish_one
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzers with findings: ${failed[*]}" >&2
  exit 1
fi
