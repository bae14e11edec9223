#!/usr/bin/env python3
"""check_inputs.py - checks the input generator: two runs with the same
options write the same bytes, and the manifest agrees with what the
standard library's email package and codecs decode from the files.

Usage: check_inputs.py --out DIR   (small inputs; DIR is kept for the stage smoke run)
"""
import argparse
import base64
import binascii
import email
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def norm(data):
    return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").rstrip(b"\n")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def generate(out):
    subprocess.run([sys.executable, os.path.join(HERE, "gen_inputs.py"), "--small", "--out", out],
                   check=True, stdout=subprocess.DEVNULL)


def tree(root):
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = sha(f.read())
    return files


def check_message(path, entry, errors):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f)
    found = {}
    body = None
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name:
            found[name] = part.get_payload(decode=True)
        elif body is None and part.get_content_type() == "text/plain":
            body = part.get_payload(decode=True)
    for a in entry["attachments"]:
        data = found.get(a["name"])
        if data is None:
            errors.append("%s: attachment %s not found" % (path, a["name"]))
        elif sha(data) != a["sha256"] and not (a["text"] and sha(norm(data)) == a["sha256_lf"]):
            errors.append("%s: attachment %s differs" % (path, a["name"]))
    if len(found) != len(entry["attachments"]):
        errors.append("%s: %d attachments, manifest has %d" % (path, len(found), len(entry["attachments"])))
    if "body" in entry and (body is None or sha(norm(body)) != entry["body"]["sha256"] or
                            sha(re.sub(b"\n+", b"\n", norm(body))) != entry["body"]["squeezed_sha256"]):
        errors.append("%s: body text differs" % path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    generate(out)
    errors = []
    with tempfile.TemporaryDirectory() as again:
        generate(again)
        first, second = tree(out), tree(again)
        first = {k: v for k, v in first.items() if not k.startswith(("work", "results", "tools"))}
        if first != second:
            differ = sorted(k for k in set(first) | set(second) if first.get(k) != second.get(k))
            errors.append("two runs differ in: " + ", ".join(differ[:10]))
    with open(os.path.join(out, "manifest.json")) as f:
        manifest = json.load(f)
    for key, entry in manifest["inputs"].items():
        if key == "folder":
            for m in entry["messages"]:
                check_message(os.path.join(out, m["file"]), m, errors)
            continue
        check_message(os.path.join(out, entry["file"]), entry, errors)
        if "raw_payload" in entry:
            with open(os.path.join(out, entry["raw_payload"]), "rb") as f:
                raw = f.read()
            decoded = base64.b64decode(raw) if entry["raw_payload"].endswith(".b64") else binascii.a2b_qp(raw)
            if sha(decoded) != entry["raw_payload_sha256"]:
                errors.append("%s: raw payload differs" % key)
    for e in errors:
        print("FAIL: " + e)
    print("inputs: %d checked, %d problems" % (len(manifest["inputs"]), len(errors)))
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
