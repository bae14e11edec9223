#!/usr/bin/python3
"""python_rates.py - the Python module and its Dask example beside emlhost.

  bench/python_rates.py [--data DIR] [--build DIR] [--runs R] [--only list,dask]
                        [--workers N] [--copies K] [--threads T]

DIR is bench/gen_inputs.py's output (its folder/ of 2000 messages); the
build an optimised one (preset release or bench). Every figure is the
median of R runs.

list: opening and listing the 2000 messages through the module (one
process: every item's fields as list --json prints them) beside
emlhost list --json over the same files (goal: within 1.3x).

dask: examples/dask_batch.py over the folder given K times (K x 2000
messages, each copy with its own output folders): the index alone
(--index-only) on one worker and on N (goal: at least 0.6 x N times one
worker's rate), and the full output on N workers (T threads per task,
the example's --threads) beside emlhost batch -jN (goal: at least as
fast). The runs alternate, so that a change in the machine's load falls
on every row alike. The example's rate leaves out the start of the
cluster, which it prints apart; emlhost's is its whole run.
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

# What the module does for each file: what list --json prints of it.
LISTER = r"""
import sys, emlreader
for path in sys.argv[1:]:
    with emlreader.open(path) as message:
        for item in message.items:
            (item.number, item.kind, item.name, item.size, item.parent,
             item.children, item.charset, item.date)
"""


def timed(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True, env=env)
    return time.perf_counter() - start


def example(inputs, out, workers, env, *extra):
    shutil.rmtree(out, ignore_errors=True)
    done = subprocess.run([sys.executable, EXAMPLE, *inputs, "--out", out, "--workers", str(workers), *extra],
                          check=True, capture_output=True, text=True, env=env)
    return float(re.search(r"messages: \d+ in ([0-9.]+) s", done.stdout).group(1))


def emlhost_batch(emlhost, inputs, out, jobs):
    shutil.rmtree(out, ignore_errors=True)
    return timed([emlhost, "batch", "-o", out, "-j", str(jobs), "--no-progress", *inputs])


def compare_list(args, emlhost, env):
    folder = os.path.join(args.data, "folder")
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    python = [sys.executable, "-c", LISTER] + files
    host = [emlhost, "list", "--json"] + files
    timed(host), timed(python, env)  # the page cache and the loader warm
    host_times, python_times = [], []
    for _ in range(args.runs):
        host_times.append(timed(host))
        python_times.append(timed(python, env))
    h, p = statistics.median(host_times), statistics.median(python_times)
    print("list: %d files, median of %d runs" % (len(files), args.runs))
    print("  emlhost list --json  %.3f s  (%.0f messages/s)" % (h, len(files) / h))
    print("  emlreader module     %.3f s  (%.0f messages/s)" % (p, len(files) / p))
    print("  module / emlhost     %.2fx (goal <= 1.3x)" % (p / h))


def compare_dask(args, emlhost, env):
    inputs = [os.path.join(args.data, "folder")] * args.copies
    messages = 2000 * args.copies
    n = args.workers
    times = {"one": [], "all": [], "full": [], "emlhost": []}
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out")
        for _ in range(args.runs):
            times["one"].append(example(inputs, out, 1, env, "--index-only"))
            times["all"].append(example(inputs, out, n, env, "--index-only"))
            times["full"].append(example(inputs, out, n, env, "--threads", str(args.threads)))
            times["emlhost"].append(emlhost_batch(emlhost, inputs, out, n))
    rate = {key: messages / statistics.median(value) for key, value in times.items()}
    print("dask: %d messages, median of %d runs, %d workers" % (messages, args.runs, n))
    print("  index alone, 1 worker   %7.0f messages/s" % rate["one"])
    print("  index alone, %d workers  %7.0f messages/s  (%.2fx one worker; goal >= %.1fx)"
          % (n, rate["all"], rate["all"] / rate["one"], 0.6 * n))
    print("  full output, %d workers  %7.0f messages/s  (%d threads per task)" % (n, rate["full"], args.threads))
    print("  emlhost batch -j%d       %7.0f messages/s  (the example: %.2fx; goal >= 1x)"
          % (n, rate["emlhost"], rate["full"] / rate["emlhost"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=os.environ.get("EML_BENCH_DATA", "/tmp/emlreader-bench"))
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="list,dask")
    parser.add_argument("--workers", type=int, default=6)
    parser.add_argument("--copies", type=int, default=5)
    parser.add_argument("--threads", type=int, default=3)
    args = parser.parse_args()
    emlhost = os.path.join(args.build, "emlhost")
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    only = args.only.split(",")
    if "list" in only:
        compare_list(args, emlhost, env)
    if "dask" in only:
        compare_dask(args, emlhost, env)


if __name__ == "__main__":
    main()
