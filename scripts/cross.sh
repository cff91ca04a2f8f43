#!/usr/bin/env bash
# Cross build for AArch64 (preset aarch64) with Debian's cross toolchain and arm64 libraries, and its tests on
# the target's instruction set under qemu-aarch64: the tests and every program of the build that they start
# (daemon, simulator, tools) run emulated; python3, tshark and dlt-daemon are the host's.
#
#   scripts/cross.sh         installs what is missing, builds, runs every test but those labelled host_only
#   scripts/cross.sh --ci    runs the tests whose outcome can depend on the processor (all but the suites e2e,
#                            hostile, deploy and interop) and the end-to-end cases of CI_END_TO_END_CASES, and
#                            builds only what they need (FLASHTALLY_PROCESS_SUITES=OFF)
set -euo pipefail
cd "$(dirname "$0")/.."

# Daemon, simulator and flashtally-diag, all emulated: both DIDs byte for byte, and the clock past 2038 (with the
# shim that keeps libfaketime from stopping the timers).
CI_END_TO_END_CASES='(^Daemon_e2e_test\.BothReadoutsAreByteExact|Clock_2038_|Clocks/Faketime_shim_test)'

mode=all
case "${1:-}" in
  "") ;;
  --ci) mode=ci ;;
  -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "cross.sh: unknown option $1" >&2; exit 1 ;;
esac

scripts/install-deps.sh arm64
# JOBS: how many compile jobs (and test processes) at once; all cores by default.
jobs=${JOBS:-$(nproc)}
# The --ci run builds none of the process-level suites it does not run.
process_suites=ON
if [ "$mode" = ci ]; then
  process_suites=OFF
fi
cmake --preset aarch64 -DFLASHTALLY_PROCESS_SUITES=$process_suites
cmake --build --preset aarch64 -j "$jobs"
if [ "$mode" = all ]; then
  ctest --preset aarch64 -j "$jobs"
else
  # Not through the test preset, whose own label filter would take the place of these.
  ctest --test-dir build/aarch64 --output-on-failure -j "$jobs" \
    --label-exclude '^(e2e|hostile|deploy|interop|host_only)$'
  ctest --test-dir build/aarch64 --output-on-failure -j "$jobs" --tests-regex "$CI_END_TO_END_CASES" \
    --label-exclude '^host_only$'
fi
