#!/usr/bin/env bash
# Builds the stage benchmarks with the bench preset (optimised, no
# sanitizers) and runs each briefly on tiny generated inputs, checking
# every output against the manifest. Nothing is timed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
ctest_jobs=$(nproc)
ctest --preset bench -j "$ctest_jobs"
