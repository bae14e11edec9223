#!/usr/bin/env bash
# robust.sh - the robustness stage of CI. Builds the fuzz preset (clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every fuzz target for FUZZ_SECONDS (default 60) from its seeds, the test
# fixtures and the message corpus (tests/corpus), as many targets side by
# side as there are cores; any crash, sanitizer report, invariant breach,
# leak or timeout fails the stage, and the input is kept under
# build/fuzz/ci. Then builds the tsan preset and runs the concurrency test
# under ThreadSanitizer.
# The regression inputs and seeds are also replayed by the normal suite
# (ctest -R 'fuzz\.'), in the default and asan stages.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${EML_JOBS:-$(nproc)}
corpus=tests/corpus
work=build/fuzz/ci
start=$(date +%s)
step() { echo "--- $* ($(( $(date +%s) - start ))s)"; }

scripts/install-deps.sh native fuzz

step "fuzz build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

rm -rf "$work"
mkdir -p "$work"
targets=()
for binary in build/fuzz/fuzz/fuzz_*; do targets+=("$(basename "$binary")"); done

# fuzz_one NAME - runs one target; its exit status lands in NAME.rc.
fuzz_one() {
  local name=$1 target=${1#fuzz_}
  mkdir -p "$work/$name.corpus"
  set +e
  "build/fuzz/fuzz/$name" -max_total_time="$seconds" -max_len=65536 -timeout=25 -rss_limit_mb=2048 \
    -dict=fuzz/mime.dict -print_final_stats=1 -artifact_prefix="$work/$name-" \
    "$work/$name.corpus" "fuzz/seeds/$target" "fuzz/regressions/$target" tests/fixtures samples "$corpus" \
    >"$work/$name.log" 2>&1
  echo $? >"$work/$name.rc"
}

step "fuzzing ${targets[*]} for ${seconds}s each, $jobs at a time"
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
  rc=$(cat "$work/$name.rc")
  stats=$(grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/$name.log" | tail -1 || true)
  echo "$name: exit $rc; $stats"
  if [ "$rc" != 0 ]; then
    failed=1
    echo "::: $name found a fault; last lines of its log:"
    tail -40 "$work/$name.log"
    ls "$work/$name-"* 2>/dev/null || true
  fi
done
[ "$failed" = 0 ] || { echo "fuzzing found faults (inputs kept in $work)"; exit 1; }

step "tsan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target host_tests emlreader
step "concurrency test under ThreadSanitizer"
ctest --preset tsan
step "robustness stage done"
