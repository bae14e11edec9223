"""examples/dask_batch.py on the corpus with a local cluster of two workers,
against emlhost batch: the same files and manifest, and an index that
lists every file of the manifest.

Environment as for test_emlreader.py.
"""

import filecmp
import json
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("EML_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CORPUS = os.environ.get("EML_CORPUS_DIR", os.path.join(SOURCE, "tests", "corpus"))
EMLHOST = os.environ.get("EMLHOST", os.path.join(SOURCE, "build", "default", "emlhost"))
EXAMPLE = os.path.join(SOURCE, "examples", "dask_batch.py")


def lines(path):
    with open(path, encoding="utf-8") as file:
        return [json.loads(line) for line in file]


def same_tree(test, left, right):
    comparison = filecmp.dircmp(left, right, ignore=["index.jsonl"])
    test.assertEqual((comparison.left_only, comparison.right_only, comparison.diff_files), ([], [], []), left)
    for name in comparison.common_dirs:
        same_tree(test, os.path.join(left, name), os.path.join(right, name))


class DaskBatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.TemporaryDirectory()
        cls.host = os.path.join(cls.out.name, "emlhost")
        cls.dask = os.path.join(cls.out.name, "dask")
        cls.index_only = os.path.join(cls.out.name, "index-only")
        subprocess.run([EMLHOST, "batch", "-o", cls.host, "--no-progress", CORPUS], capture_output=True)
        for out, extra in ((cls.dask, []), (cls.index_only, ["--index-only"])):
            subprocess.run([sys.executable, EXAMPLE, CORPUS, "--out", out, "--workers", "2", *extra],
                           check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def test_the_output_is_emlhost_batchs(self):
        with open(os.path.join(self.host, "manifest.jsonl"), "rb") as host, \
                open(os.path.join(self.dask, "manifest.jsonl"), "rb") as dask:
            self.assertEqual(dask.read(), host.read())
        same_tree(self, self.dask, self.host)

    def test_the_index_lists_every_file_of_the_manifest(self):
        expected = []
        for record in lines(os.path.join(self.host, "manifest.jsonl")):
            label = record["input"] if record["message"] is None else "%s:%d" % (record["input"], record["message"])
            expected += [(label, f["name"], f["size"], f["sha256"]) for f in record["files"]]
        index = lines(os.path.join(self.dask, "index.jsonl"))
        self.assertGreater(len(index), 300)
        self.assertEqual([(r["file"], r["name"], r["size"], r["sha256"]) for r in index], expected)
        folders = [record["folder"] for record in lines(os.path.join(self.host, "manifest.jsonl")) if record["files"]]
        texts = [row for row in index if row["item"] == 0]
        self.assertEqual(len(texts), len(folders))
        for row, folder in zip(texts, folders):
            with open(os.path.join(self.dask, folder, "message.txt"), "rb") as text:
                self.assertEqual(row["words"], len(text.read().split()), folder)
        self.assertTrue(all(row["words"] is None for row in index if row["item"] != 0))

    def test_the_index_alone_holds_the_same_content(self):
        def key(row):
            return row["file"], row["item"], row["size"], row["sha256"], row["words"]

        full = [key(row) for row in lines(os.path.join(self.dask, "index.jsonl"))]
        alone = [key(row) for row in lines(os.path.join(self.index_only, "index.jsonl"))]
        self.assertEqual(alone, full)
        self.assertEqual(os.listdir(self.index_only), ["index.jsonl"])


if __name__ == "__main__":
    unittest.main()
