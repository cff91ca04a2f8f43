#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# JOBS: how many compile jobs at once; all cores by default.
jobs=${JOBS:-$(nproc)}
# TEST_JOBS: how many tests at once; most of them wait on timers and peers rather than the processor, so twice
# the compile jobs by default.
test_jobs=${TEST_JOBS:-$((2 * jobs))}
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$test_jobs"
