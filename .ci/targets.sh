#!/usr/bin/env bash
# targets.sh [PRESET...] - CI stage for the portability targets: installs
# what they need, then configures, builds and tests each preset (default:
# linux32, linux32-asan, mingw32), printing how long each step took. Build and test run
# with one job per core (the presets' "jobs": 0 means a serial ctest).
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux32 linux32-asan mingw32)
jobs=${EML_JOBS:-$(nproc)}

deps=()
for preset in "${presets[@]}"; do deps+=("${preset%%-*}"); done
scripts/install-deps.sh "${deps[@]}"

total=$(date +%s)
step() {  # step LABEL COMMAND... - runs and times one step
  local label=$1 start=$(date +%s)
  shift
  echo "--- $label"
  "$@"
  echo "--- $label: $(( $(date +%s) - start ))s"
}
for preset in "${presets[@]}"; do
  step "$preset configure" cmake --preset "$preset"
  step "$preset build" cmake --build --preset "$preset" -j "$jobs"
  step "$preset test" ctest --preset "$preset" -j "$jobs"
done
echo "--- targets (${presets[*]}): $(( $(date +%s) - total ))s with $jobs jobs"
