#!/usr/bin/env python3
"""py_extract.py - the Python email package as a benchmark peer: lists,
extracts or prints the body text of messages as a short script written on
the standard library would.

  py_extract.py list FILE...
  py_extract.py extract -d DIR FILE|FOLDER...
  py_extract.py text FILE

A FOLDER argument stands for every *.eml file in it, in name order.
"""
import email
import os
import sys


def messages(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.endswith(".eml"):
                    yield os.path.join(path, name)
        else:
            yield path


def load(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    mode = argv[1]
    if mode == "list":
        for path in messages(argv[2:]):
            for part in load(path).walk():
                if part.is_multipart():
                    continue
                payload = part.get_payload(decode=False)
                print("%s\t%s\t%d" % (part.get_content_type(), part.get_filename() or "", len(payload)))
    elif mode == "extract":
        if argv[2] != "-d" or len(argv) < 5:
            sys.exit(__doc__)
        out = argv[3]
        for path in messages(argv[4:]):
            for part in load(path).walk():
                name = part.get_filename()
                if part.is_multipart() or not name or "/" in name:
                    continue
                with open(os.path.join(out, name), "wb") as f:
                    f.write(part.get_payload(decode=True))
    elif mode == "text":
        for part in load(argv[2]).walk():
            if part.get_content_type() == "text/plain" and not part.get_filename():
                sys.stdout.buffer.write(part.get_payload(decode=True))
                break
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
