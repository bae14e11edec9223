#!/usr/bin/python3
"""python_list.py - opening and listing a folder of messages through the
Python module beside emlhost list --json over the same files.

  bench/python_list.py [--data DIR] [--build DIR] [--runs N]

DIR is bench/gen_inputs.py's output (its folder/ of 2000 messages); the
build is an optimised one (preset release or bench). Each side runs in a
process of its own, N times; the median wall time of each, and their
ratio (the goal: the module within 1.3x of emlhost), are printed.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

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
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=os.environ.get("EML_BENCH_DATA", "/tmp/emlreader-bench"))
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "release"))
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    folder = os.path.join(args.data, "folder")
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    emlhost = os.path.join(args.build, "emlhost")
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    python = [sys.executable, "-c", LISTER] + files
    host = [emlhost, "list", "--json"] + files
    timed(host), timed(python, env)  # warm the page cache and the loader
    host_times, python_times = [], []
    for _ in range(args.runs):
        host_times.append(timed(host))
        python_times.append(timed(python, env))
    h, p = statistics.median(host_times), statistics.median(python_times)
    print("%d files, median of %d runs" % (len(files), args.runs))
    print("emlhost list --json  %.3f s  (%.0f messages/s)" % (h, len(files) / h))
    print("emlreader module     %.3f s  (%.0f messages/s)" % (p, len(files) / p))
    print("module / emlhost     %.2fx (goal <= 1.3x)" % (p / h))


if __name__ == "__main__":
    main()
