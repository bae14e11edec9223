"""The Python module against emlhost: items, text, extraction and header
fields as emlhost shows them, for every message of the corpus in both
views; the ways a message is given; errors; threads and the iterator.

Run by ctest with PYTHONPATH set to the build tree's python/ folder and
EMLHOST, EML_SOURCE_DIR and EML_CORPUS_DIR in the environment.
"""

import concurrent.futures
import datetime
import hashlib
import io
import json
import os
import pathlib
import pickle
import subprocess
import tempfile
import threading
import unittest

import emlreader

SOURCE = os.environ.get("EML_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CORPUS = os.environ.get("EML_CORPUS_DIR", os.path.join(SOURCE, "tests", "corpus"))
EMLHOST = os.environ.get("EMLHOST", os.path.join(SOURCE, "build", "default", "emlhost"))
SAMPLE = os.path.join(SOURCE, "samples", "sample.eml")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "emlhost")
VIEWS = {"tree": (True, []), "flat": (False, ["--flat"])}


def emlhost(*arguments, check=True):
    return subprocess.run([EMLHOST, *arguments], check=check, capture_output=True).stdout


def message_bytes(body_lines=3, attachment=b"hello"):
    """A small message with one attachment and a body of so many lines."""
    import base64

    body = b"".join(b"line %d of the body\r\n" % n for n in range(body_lines))
    return (b"From: a@example.org\r\nSubject: test\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=XX\r\n\r\n"
            b"--XX\r\nContent-Type: text/plain\r\n\r\n" + body +
            b"--XX\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Disposition: attachment; filename=\"a.bin\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + base64.encodebytes(attachment) +
            b"--XX--\r\n")


class Corpus(unittest.TestCase):
    """Every corpus message, in both views, as emlhost shows it."""

    @classmethod
    def setUpClass(cls):
        cls.inputs, problems = emlreader.find_messages([CORPUS])
        assert not problems, problems
        cls.out = tempfile.TemporaryDirectory()
        cls.batch = {}
        cls.listing = {}
        for view, (_, flags) in VIEWS.items():
            folder = os.path.join(cls.out.name, view)
            emlhost(*flags, "batch", "-o", folder, "--no-progress", CORPUS, check=False)  # some are rejected
            with open(os.path.join(folder, "manifest.jsonl"), encoding="utf-8") as manifest:
                cls.batch[view] = (folder, {(r["input"], r["message"]): r for r in map(json.loads, manifest)})
            lines = emlhost(*flags, "list", "--json", CORPUS, check=False).decode("utf-8").splitlines()
            cls.listing[view] = {(d["file"], d.get("message")): d for d in map(json.loads, lines)}

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def rejected(self, view, entry, tree):
        """True (and checked) when emlhost's reader refused the message."""
        if self.batch[view][1][(entry.path, entry.message)]["status"] != "rejected":
            return False
        with self.assertRaises(emlreader.OpenError):
            emlreader.open(entry, tree=tree)
        return True

    def test_every_message_opens_and_lists_as_emlhost_lists(self):
        self.assertGreater(len(self.inputs), 100)
        for view, (tree, _) in VIEWS.items():
            for entry in self.inputs:
                with self.subTest(view=view, message=entry.label):
                    if self.rejected(view, entry, tree):
                        continue
                    expected = self.listing[view][(entry.path, entry.message)]
                    with emlreader.open(entry, tree=tree) as message:
                        items = message.items
                    self.assertEqual(len(items), len(expected["items"]))
                    for item, wanted in zip(items, expected["items"]):
                        self.assertEqual(item.number, wanted["number"])
                        self.assertEqual(item.kind, wanted["kind"])
                        self.assertEqual(item.name, wanted["name"])
                        self.assertEqual(item.size, wanted["size"])
                        self.assertEqual(item.parent, None if wanted["parent"] < 0 else wanted["parent"])
                        self.assertEqual(item.children, wanted["children"])
                        charset = wanted["charset"]
                        self.assertEqual(item.charset, charset and charset["name"])
                        self.assertEqual(item.charset_number, charset and charset["number"])
                        date = item.date
                        self.assertEqual(date and date.strftime("%Y-%m-%dT%H:%M:%SZ"), wanted["date"])
                        if date:
                            self.assertEqual(date.utcoffset(), datetime.timedelta(0))

    def test_text_and_extraction_match_emlhost_batch(self):
        for view, (tree, _) in VIEWS.items():
            folder, records = self.batch[view]
            for entry in self.inputs:
                with self.subTest(view=view, message=entry.label):
                    if self.rejected(view, entry, tree):
                        continue
                    record = records[(entry.path, entry.message)]
                    files = {f["name"]: f for f in record["files"]}
                    with open(os.path.join(folder, entry.folder, "message.txt"), "rb") as text:
                        expected_text = text.read().decode("utf-8")
                    with emlreader.open(entry, tree=tree) as message, tempfile.TemporaryDirectory() as saved:
                        self.assertEqual(message.text(), expected_text)
                        self.assertEqual("".join(message.iter_text()), expected_text)
                        # save() avoids the names already in the folder, as batch
                        # avoids message.txt.
                        open(os.path.join(saved, "message.txt"), "wb").close()
                        for item in message.items:
                            if not item.extractable:
                                continue
                            written = item.save(saved)
                            name = os.path.basename(written)
                            data = item.read()
                            self.assertIn(name, files)
                            self.assertEqual((len(data), hashlib.sha256(data).hexdigest()),
                                             (files[name]["size"], files[name]["sha256"]))
                            self.assertEqual((written.size, written.sha256), (len(data), files[name]["sha256"]))
                        self.assertEqual(sorted(os.listdir(saved)), sorted(files))

    def test_metadata_matches_emlhost_meta(self):
        entry = next(e for e in self.inputs if e.label.endswith("rspamd/spam.eml"))
        lines = emlhost("meta", "--json", entry.path).decode("utf-8")
        fields = {f["name"]: f["value"] for f in json.loads(lines)["fields"] if f["value"] is not None}
        with emlreader.open(entry) as message:
            self.assertEqual(message.metadata(), fields)


class Sources(unittest.TestCase):
    """A path, bytes, buffers and file objects give the same message."""

    def setUp(self):
        with open(SAMPLE, "rb") as file:
            self.raw = file.read()
        with emlreader.open(SAMPLE) as message:
            self.expected = (message.text(), [item.read() for item in message.items[1:]])

    def check(self, source):
        with emlreader.open(source) as message:
            self.assertEqual((message.text(), [item.read() for item in message.items[1:]]), self.expected)

    def test_every_kind_of_source(self):
        class Unseekable(io.RawIOBase):
            def __init__(self, data):
                self.data = io.BytesIO(data)

            def readable(self):
                return True

            def readinto(self, buffer):
                return self.data.readinto(buffer)

        cases = {
            "str path": SAMPLE,
            "pathlib": pathlib.Path(SAMPLE),
            "bytes": self.raw,
            "bytearray": bytearray(self.raw),
            "memoryview": memoryview(self.raw),
            "BytesIO": io.BytesIO(self.raw),
            "file": open(SAMPLE, "rb"),
            "unseekable": io.BufferedReader(Unseekable(self.raw)),
        }
        for name, source in cases.items():
            with self.subTest(source=name):
                self.check(source)
        cases["file"].close()

    def test_a_file_object_is_read_from_its_position(self):
        stream = io.BytesIO(b"junk before the message" + self.raw)
        stream.seek(len(b"junk before the message"))
        self.check(stream)

    def test_a_bytearray_cannot_be_resized_while_open(self):
        data = bytearray(self.raw)
        message = emlreader.open(data)
        with self.assertRaises(BufferError):
            data.extend(b"more")
        message.close()
        data.extend(b"more")


class Errors(unittest.TestCase):
    def test_open_errors(self):
        with self.assertRaises(emlreader.OpenError) as caught:
            emlreader.open(b"")
        self.assertIsInstance(caught.exception, emlreader.Error)
        self.assertIsInstance(caught.exception.status, int)
        self.assertEqual(caught.exception.status_name, "STATUS_OPEN_FAILED")
        self.assertIn("STATUS_OPEN_FAILED", str(caught.exception))
        with self.assertRaises(FileNotFoundError):
            emlreader.open(os.path.join(SOURCE, "no such file.eml"))
        with self.assertRaises(IsADirectoryError):
            emlreader.open(SOURCE)
        with self.assertRaises(TypeError):
            emlreader.open(42)

    def test_a_plugin_that_is_not_there(self):
        with self.assertRaises(emlreader.Error) as caught:
            emlreader.open(SAMPLE, plugin=os.path.join(SOURCE, "no-such-plugin.so"))
        self.assertIn("no-such-plugin.so", str(caught.exception))

    def test_a_closed_message(self):
        message = emlreader.open(SAMPLE)
        item = message.items[1]
        message.close()
        self.assertTrue(message.closed)
        for call in (message.text, message.metadata, message.tokens, item.read, lambda: message.items):
            with self.assertRaises(emlreader.Error):
                call()
        message.close()  # twice is harmless

    def test_the_message_itself_is_not_saved(self):
        with emlreader.open(SAMPLE) as message, tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(emlreader.Error) as caught:
                message.items[0].save(folder)
            self.assertIn("not an attachment", str(caught.exception))
            self.assertEqual(os.listdir(folder), [])


class Content(unittest.TestCase):
    def test_sample(self):
        with emlreader.open(SAMPLE) as message:
            items = message.items
            self.assertEqual([(i.number, i.kind, i.parent) for i in items],
                             [(0, "message", None), (1, "attachment", 0), (2, "attachment", 0)])
            self.assertEqual(items[0].children, [1, 2])
            self.assertEqual(items[0].date, datetime.datetime(2024, 3, 12, 8, 30, tzinfo=datetime.timezone.utc))
            self.assertEqual(items[0].charset, "windows-1252")
            self.assertEqual(message.metadata("Subject"), {"Subject": "Quarterly report résumé and files"})
            self.assertNotIn("X-None", message.metadata("X-None"))
            self.assertEqual(items[2].read(), emlhost("extract", SAMPLE, "-O", "-i", "data.bin"))
            self.assertTrue(message.text().startswith('From:\t\t "Ada Example" <ada@example.org>\n'))
            self.assertFalse(message.text(headers=False).startswith("From:"))
            tokens = message.tokens()
            self.assertIn(b"Quarterly report", tokens)
            self.assertLess(len(message.tokens(headers=False)), len(tokens))

    def test_repeated_fields_come_as_a_list(self):
        raw = b"Received: a\r\nReceived:  b \r\nSubject: =?utf-8?q?caf=C3=A9?=\r\n\r\nbody\r\n"
        with emlreader.open(raw) as message:
            self.assertEqual(message.metadata("Received", "Subject"), {"Received": ["a", "b"], "Subject": "café"})

    def test_saved_names_are_emlhosts(self):
        path = os.path.join(FIXTURES, "disguised_names.eml")
        with tempfile.TemporaryDirectory() as ours, tempfile.TemporaryDirectory() as theirs:
            emlhost("extract", path, "-d", theirs)
            with emlreader.open(path) as message:
                for item in message.items:
                    if item.extractable:
                        item.save(ours)
            self.assertEqual(sorted(os.listdir(ours)), sorted(os.listdir(theirs)))

    def test_save_never_replaces_and_follows_no_link(self):
        with emlreader.open(SAMPLE) as message, tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "notes.txt"), "w") as existing:
                existing.write("mine")
            target = os.path.join(folder, "elsewhere")
            os.symlink(target, os.path.join(folder, "data.bin"))
            first = message.items[1].save(folder)
            again = message.items[1].save(folder)
            data = message.items[2].save(folder)
            self.assertEqual([os.path.basename(p.path) for p in (first, again, data)],
                             ["notes-1.txt", "notes-2.txt", "data-1.bin"])
            with open(os.path.join(folder, "notes.txt")) as existing:
                self.assertEqual(existing.read(), "mine")
            self.assertFalse(os.path.exists(target))

    def test_big_body_comes_in_several_chunks(self):
        raw = message_bytes(body_lines=70000, attachment=bytes(range(256)) * 1000)
        with emlreader.open(raw) as message:
            chunks = list(message.iter_text())
            self.assertGreater(len(chunks), 2)
            self.assertEqual("".join(chunks), message.text())
            self.assertEqual(message.items[-1].read(), bytes(range(256)) * 1000)

    def test_word_counter_whole_and_cut_anywhere(self):
        # Words are runs between ASCII white space, as bytes.split() takes
        # them; the count must not depend on where the chunks are cut.
        texts = [b"", b" \t\r\n\x0b\x0c", b"one", b"  two  words  ", b"a\tb\nc\rd\x0be\x0cf g",
                 "caf\u00e9 \u00fcber\u00a0nbsp".encode(), b"x" * 40 + b" " + b"y" * 33 + b"\n" * 17 + b"z"]
        for text in texts:
            expected = len(text.split())
            for cut in range(len(text) + 1):
                counter = emlreader.WordCounter()
                counter.feed(text[:cut])
                counter.feed(memoryview(text)[cut:])
                self.assertEqual(counter.words, expected, (text, cut))
            bytewise = emlreader.WordCounter()
            for i in range(len(text)):
                bytewise.feed(text[i:i + 1])
            self.assertEqual(bytewise.words, expected, text)


class Threads(unittest.TestCase):
    def test_messages_on_many_threads(self):
        raws = [message_bytes(body_lines=n, attachment=b"%d" % n) for n in range(1, 41)]

        def work(raw):
            with emlreader.open(raw) as message:
                return message.text(), message.items[-1].read()

        expected = [work(raw) for raw in raws]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            self.assertEqual(list(pool.map(work, raws * 3)), expected * 3)

    def test_one_message_on_many_threads(self):
        with emlreader.open(message_bytes(body_lines=2000)) as message:
            expected = message.text()
            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                results = list(pool.map(lambda _: (message.text(), message.items[-1].read()), range(30)))
            self.assertEqual(results, [(expected, b"hello")] * 30)

    def test_a_file_object_read_from_another_thread(self):
        with open(SAMPLE, "rb") as file:
            result = []
            thread = threading.Thread(target=lambda: result.append(emlreader.open(file).text()))
            thread.start()
            thread.join()
        with emlreader.open(SAMPLE) as message:
            self.assertEqual(result, [message.text()])


class TextIterator(unittest.TestCase):
    def test_another_call_stops_the_iterator(self):
        # A message rendered whole at the first step, and one rendered on a
        # thread as it is read (over 1 MiB).
        cases = [(lines, call) for lines in (40000, 70000)
                 for call in ("text", "metadata", "tokens", "iter_text", "read", "close")]
        for lines, call in cases:
            with self.subTest(lines=lines, call=call), emlreader.open(message_bytes(body_lines=lines)) as message:
                item = message.items[-1]
                chunks = message.iter_text()
                next(chunks)
                (item.read if call == "read" else getattr(message, call))()
                with self.assertRaises(emlreader.Error):
                    next(chunks)

    def test_a_finished_iterator_leaves_the_message_free(self):
        with emlreader.open(SAMPLE) as message:
            text = "".join(message.iter_text(headers=False))
            self.assertEqual(text, message.text(headers=False))
            abandoned = message.iter_text()
            next(abandoned)
            del abandoned
            self.assertEqual(message.text(headers=False), text)


class Inputs(unittest.TestCase):
    def test_mailbox_messages_and_pickling(self):
        box = os.path.join(FIXTURES, "three.mbox")
        inputs, problems = emlreader.find_messages([box])
        self.assertEqual(problems, [])
        self.assertEqual([(i.message, i.folder) for i in inputs],
                         [(1, "three.mbox/0001"), (2, "three.mbox/0002"), (3, "three.mbox/0003")])
        second = pickle.loads(pickle.dumps(inputs[1]))
        with emlreader.open(second) as message:
            self.assertEqual(message.metadata("Subject"), {"Subject": "second"})

    def test_problems_are_reported(self):
        inputs, problems = emlreader.find_messages([os.path.join(SOURCE, "no such folder")])
        self.assertEqual(inputs, [])
        self.assertEqual(len(problems), 1)


if __name__ == "__main__":
    unittest.main()
