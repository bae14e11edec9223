#!/usr/bin/env python3
"""smoke_stages.py STAGE_BENCH - runs every stage benchmark briefly on the
inputs in $EML_BENCH_DATA and fails if any of them reported an error (a
wrong output, a missing input, a plug-in that did not load). Not timed."""
import json
import subprocess
import sys
import tempfile

with tempfile.NamedTemporaryFile(suffix=".json") as out:
    rc = subprocess.run([sys.argv[1], "--benchmark_min_time=0.01", "--benchmark_out=" + out.name,
                         "--benchmark_out_format=json"], stdout=subprocess.DEVNULL).returncode
    results = json.load(open(out.name)).get("benchmarks", [])
failed = [b for b in results if b.get("error_occurred")]
for b in failed:
    print("FAIL: %s: %s" % (b["name"], b.get("error_message", "")))
print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
sys.exit(1 if rc != 0 or failed or not results else 0)
