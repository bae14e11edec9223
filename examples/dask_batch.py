#!/usr/bin/python3
"""dask_batch.py - emlhost batch's work spread over a Dask cluster.

  examples/dask_batch.py FOLDER_OR_GLOB... --out DIR [--scheduler ADDRESS]
                         [--workers N] [--index-only] [--no-headers]
                         [--follow-links] [--partition-size N] [--threads T]
                         [--plugin PATH]

Every message of the inputs (files, folders, mailboxes, Maildirs, found as
emlhost batch finds them; a glob is expanded here, in name order) is
opened with the emlreader module by a task on a worker; a task takes a
group of messages (--partition-size, default about four tasks per worker).
The output is what emlhost batch writes, below DIR, written by emlhost
batch's own code in the module (emlreader.batch(), on --threads threads
per task, without the GIL):

  <folder>/message.txt     the text, headers first unless --no-headers
  <folder>/<attachment>    every attachment, under emlhost's safe names
  manifest.jsonl           one record per message, as emlhost batch's
  index.jsonl              one line per file of every message: file, item,
                           name, size, sha256 and, for message.txt, words
                           (the word count of the message's text)

--index-only writes index.jsonl alone (names as the message gives them,
digests of the decoded bytes and of the UTF-8 text). Both JSON Lines files
are written by Dask's bag writer, each line by the json module (the
manifest's lines as emlhost batch makes them): a part file per task on
its worker, joined in order at the end.

Without --scheduler a local cluster of --workers processes (default: one
per core) is started; with it, the work goes to that scheduler's workers,
which must each see the inputs and DIR at the same paths (a shared file
system) and import emlreader.
"""

import argparse
import glob
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time

import dask
import dask.bag as db
import emlreader

TEXT_NAME = "message.txt"
MANIFEST_NAME = "manifest.jsonl"
INDEX_NAME = "index.jsonl"


def dumps(record):
    """One JSON Lines line, compact and UTF-8, keys in the order emlhost writes them."""
    return json.dumps(record, ensure_ascii=False, separators=(",", ":"))


def index_row(entry, item, name, size, sha256, words=None):
    return {"file": entry.label, "item": item, "name": name, "size": size, "sha256": sha256, "words": words}


def index_message(entry, headers, plugin):
    """The index rows of one message, nothing written."""
    try:
        message = emlreader.open(entry, plugin=plugin)
    except (emlreader.Error, OSError):
        return []
    rows = []
    with message:
        digest, words, size = hashlib.sha256(), emlreader.WordCounter(), 0
        for chunk in message.iter_text(headers=headers):
            data = chunk.encode("utf-8")
            digest.update(data)
            words.feed(data)
            size += len(data)
        rows.append(index_row(entry, 0, TEXT_NAME, size, digest.hexdigest(), words.words))
        for item in message.items:
            if item.extractable:
                try:
                    data = item.read()
                except emlreader.Error:
                    continue  # what batch would report as an error, and write no file for
                rows.append(index_row(entry, item.number, item.name, len(data), hashlib.sha256(data).hexdigest()))
    return rows


def index_group(group, headers, plugin):
    """One task's work with --index-only: the index lines of its messages."""
    return [dumps(row) for entry in group for row in index_message(entry, headers, plugin)]


def batch_group(group, out, headers, plugin, threads):
    """One task's work: emlhost batch's own code writes each message's
    folder (emlreader.batch, on threads threads without the GIL); the
    (manifest line, index lines) of each."""
    lines = []
    for entry, (record, files) in zip(group, emlreader.batch(group, out, headers, plugin, threads)):
        lines.append((record, [dumps(index_row(entry, *file)) for file in files]))
    return lines


def load_plugin(plugin):
    return emlreader.plugin_path(plugin)


def expand(patterns):
    paths = []
    for pattern in patterns:
        if glob.has_magic(pattern):
            found = sorted(glob.glob(pattern))
            if not found:
                sys.exit("dask_batch.py: %s: no file matches" % pattern)
            paths.extend(found)
        else:
            paths.append(pattern)
    return paths


def start_client(args):
    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler)
    # Every task here is a root task of about the same cost: the scheduler's
    # queuing of root tasks (a few per worker at a time) only leaves workers
    # waiting for the next one, and the workers' sampling profiler takes a
    # share of each. Dask's MALLOC_TRIM_THRESHOLD_=65536 makes glibc return
    # memory after every rendering and map each buffer of 128 KiB anew (a
    # third of a worker's time on small messages): the workers keep glibc's
    # own thresholds. A remote cluster takes these from its configuration
    # (see the README).
    environment = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environment.pop("MALLOC_TRIM_THRESHOLD_", None)
    dask.config.set({"distributed.scheduler.worker-saturation": float("inf"),
                     "distributed.worker.profile.enabled": False,
                     "distributed.nanny.pre-spawn-environ": environment})
    workers = args.workers or os.cpu_count() or 1
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
    return Client(cluster)


def parts_folder(path):
    """A new folder beside path for write_lines(), named apart from any
    message's folder (its name is reserved when the folders are given)."""
    return tempfile.mkdtemp(prefix="." + os.path.basename(path) + ".", dir=os.path.dirname(path))


def write_lines(bag, parts):
    """The bag's lines, each partition into a part file of its own in the
    folder parts, by Dask's writer on the worker that made it (no transfer
    to one writer)."""
    return bag.to_textfiles(os.path.join(parts, "*"), name_function="{:08d}".format, compute=False)


def join_parts(path, parts):
    """The part files of write_lines() into path, in order."""
    with open(path, "wb") as whole:
        for name in sorted(os.listdir(parts)):
            with open(os.path.join(parts, name), "rb") as part:
                shutil.copyfileobj(part, whole)
                if part.tell():  # the writer ends no part with a line end
                    whole.write(b"\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("inputs", nargs="+", metavar="FOLDER_OR_GLOB")
    parser.add_argument("--out", required=True, metavar="DIR")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: one per core)")
    parser.add_argument("--index-only", action="store_true", help="write index.jsonl only")
    parser.add_argument("--no-headers", action="store_true", help="leave the header block out of the text")
    parser.add_argument("--follow-links", action="store_true", help="follow symbolic links inside folders")
    parser.add_argument("--partition-size", type=int, metavar="N",
                        help="messages per task (default: about four tasks per worker)")
    parser.add_argument("--threads", type=int, default=3, metavar="T",
                        help="threads per task writing the full output (default: 3)")
    parser.add_argument("--plugin", metavar="PATH", help="the reader plug-in (default: as emlhost finds it)")
    args = parser.parse_args()

    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    for name in (MANIFEST_NAME, INDEX_NAME):
        if os.path.islink(os.path.join(out, name)):
            sys.exit("dask_batch.py: %s: is a symbolic link; not followed" % os.path.join(out, name))
    parts = {name: parts_folder(os.path.join(out, name)) for name in (MANIFEST_NAME, INDEX_NAME)}
    entries, problems = emlreader.find_messages(
        expand(args.inputs), follow_links=args.follow_links, exclude=out,
        reserved=[MANIFEST_NAME, INDEX_NAME] + [os.path.basename(folder) for folder in parts.values()])
    for problem in problems:
        print("dask_batch.py: %s" % problem, file=sys.stderr)
    if not entries:
        for folder in parts.values():
            os.rmdir(folder)
        sys.exit("dask_batch.py: no message in the inputs")

    started = time.perf_counter()
    client = None
    try:
        client = start_client(args)
        # Part of starting: each worker imports the module and loads the
        # plug-in once, as a long-lived worker of a real cluster has.
        client.run(load_plugin, args.plugin)
        ready = time.perf_counter()
        workers = max(1, len(client.scheduler_info()["workers"]))
        size = args.partition_size or max(1, len(entries) // (workers * 4))
        groups = [entries[i:i + size] for i in range(0, len(entries), size)]
        headers = not args.no_headers
        # One task per group of messages, each message one element of it;
        # the results, a bag of one partition per group, are written by the
        # bag's writer. Futures rather than a bag from the sequence: Dask's
        # bag optimisation of many small elements cost a third of the rate
        # on six workers.
        if args.index_only:
            tasks = client.map(index_group, groups, headers=headers, plugin=args.plugin)
            rows = db.from_delayed([dask.delayed(task) for task in tasks])
            dask.compute(write_lines(rows, parts[INDEX_NAME]))
        else:
            tasks = client.map(batch_group, groups, out=out, headers=headers, plugin=args.plugin,
                               threads=args.threads)
            results = db.from_delayed([dask.delayed(task) for task in tasks])
            dask.compute(write_lines(results.pluck(0), parts[MANIFEST_NAME]),
                         write_lines(results.pluck(1).flatten(), parts[INDEX_NAME]))
            join_parts(os.path.join(out, MANIFEST_NAME), parts[MANIFEST_NAME])
        join_parts(os.path.join(out, INDEX_NAME), parts[INDEX_NAME])
        done = time.perf_counter()
    finally:
        if client is not None:
            client.close()
        for folder in parts.values():
            shutil.rmtree(folder, ignore_errors=True)
    print("messages: %d in %.2f s (%.0f messages/s; %.2f s more to start the cluster), written to %s"
          % (len(entries), done - ready, len(entries) / (done - ready), ready - started, out))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
