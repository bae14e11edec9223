#!/usr/bin/python3
"""dask_rates.py - the rates of examples/dask_batch.py on a local cluster.

  bench/dask_rates.py [--data DIR] [--build DIR] [--workers N] [--copies K] [--runs R]

The inputs are bench/gen_inputs.py's folder of 2000 messages, given K
times (K x 2000 messages; each copy gets its own output folders). Reported,
as the median of R runs each: the index alone (--index-only) on one worker
and on N, with the ratio against the goal of 0.6 x N; and the full output
on N workers beside emlhost batch -jN over the same inputs. The example's
rate leaves out the cluster's start, which it prints apart; emlhost's is
its whole run.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
EXAMPLE = os.path.join(SOURCE, "examples", "dask_batch.py")


def example(inputs, out, workers, env, *extra):
    shutil.rmtree(out, ignore_errors=True)
    done = subprocess.run([sys.executable, EXAMPLE, *inputs, "--out", out, "--workers", str(workers), *extra],
                          check=True, capture_output=True, text=True, env=env)
    return float(re.search(r"messages: \d+ in ([0-9.]+) s", done.stdout).group(1))


def emlhost(build, inputs, out, jobs):
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    subprocess.run([os.path.join(build, "emlhost"), "batch", "-o", out, "-j", str(jobs), "--no-progress", *inputs],
                   check=True, capture_output=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=os.environ.get("EML_BENCH_DATA", "/tmp/emlreader-bench"))
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "release"))
    parser.add_argument("--workers", type=int, default=6)
    parser.add_argument("--copies", type=int, default=5)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    inputs = [os.path.join(args.data, "folder")] * args.copies
    messages = 2000 * args.copies
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    n = args.workers
    times = {"one": [], "all": [], "full": [], "emlhost": []}
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out")
        for _ in range(args.runs):
            times["one"].append(example(inputs, out, 1, env, "--index-only"))
            times["all"].append(example(inputs, out, n, env, "--index-only"))
            times["full"].append(example(inputs, out, n, env))
            times["emlhost"].append(emlhost(args.build, inputs, out, n))
    rate = {key: messages / statistics.median(value) for key, value in times.items()}
    print("%d messages, median of %d runs, %d workers" % (messages, args.runs, n))
    print("index alone, 1 worker    %7.0f messages/s" % rate["one"])
    print("index alone, %d workers   %7.0f messages/s  (%.2fx one worker; goal >= %.1fx)"
          % (n, rate["all"], rate["all"] / rate["one"], 0.6 * n))
    print("full output, %d workers   %7.0f messages/s" % (n, rate["full"]))
    print("emlhost batch -j%d        %7.0f messages/s  (the example: %.2fx; goal >= 1x)"
          % (n, rate["emlhost"], rate["full"] / rate["emlhost"]))


if __name__ == "__main__":
    main()
