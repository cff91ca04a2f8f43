#!/usr/bin/env bash
# Benchmark of the DID reads side by side with the loopback limits, every ratio taken inside one run: plain TCP
# ping-pong (1 hop) and relay chain (2 hops) with the sizes of a real read, the SOME/IP echo across two processes,
# then the daemon with flashtally-pm-sim (15 and 1000 applications, default level and Info) read by 1, 16 and 64
# clients, with its CPU, context switches and page faults per read, its RSS and its idle wake-ups, the statistics
# decoder against a copy of the same bytes, the time from exec to the daemon's first offer of 0x17F0, and the DLT
# messages lost while a tester reads 0x17F0 at 50 a second for a minute; last the targets, each with its verdict. A
# benchmark, not a test: it prints figures and fails on none of them.
#
#   scripts/bench.sh [--smoke] [--runs N] [--build-dir DIR] [--no-dlt-daemon]
#     --smoke          a few hundred reads, one run (CI uses it to see that everything still runs)
#     --runs N         repetitions; every figure is the median (default 3)
#     --build-dir DIR  an existing build whose configuration directory lies in its own tree (default build/bench,
#                      configured with the bench preset and built here)
#     --no-dlt-daemon  do not start a private dlt-daemon for the remote log output
#   On two cores: taskset -c 0,1 scripts/bench.sh
#
# It runs in a private network namespace when it can make one (unshare -n, as root or in a user namespace);
# otherwise on loopback addresses of its own and a free discovery port.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/bench
forwarded=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --build-dir=*) build_dir="${1#*=}"; shift ;;
    --smoke|--no-dlt-daemon) forwarded+=("$1"); shift ;;
    --runs) forwarded+=("$1" "$2"); shift 2 ;;
    --runs=*) forwarded+=("$1"); shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 1 ;;
  esac
done

if [ -z "${FLASHTALLY_BENCH_NETWORK:-}" ]; then
  targets=(flashtally flashtally-pm-sim flashtally-diag flashtally-bench-raw flashtally-bench-someip
           flashtally-bench-decode)
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    if [ "$build_dir" != build/bench ]; then
      echo "bench.sh: $build_dir is not a configured build" >&2
      exit 1
    fi
    cmake --preset bench >/dev/null
  fi
  cmake --build "$build_dir" --target "${targets[@]}" -j "${JOBS:-$(nproc)}" >/dev/null

  # A network of its own: nothing else on this machine sees or disturbs the traffic.
  for isolate in "unshare -n" "unshare -rn"; do
    if $isolate true 2>/dev/null; then
      exec $isolate env FLASHTALLY_BENCH_NETWORK=private bash -c 'ip link set lo up && exec "$0" "$@"' \
        "$0" --build-dir "$build_dir" ${forwarded[@]+"${forwarded[@]}"}
    fi
  done
  export FLASHTALLY_BENCH_NETWORK=shared
fi

exec python3 scripts/bench_run.py --build-dir "$build_dir" --network "$FLASHTALLY_BENCH_NETWORK" \
  ${forwarded[@]+"${forwarded[@]}"}
