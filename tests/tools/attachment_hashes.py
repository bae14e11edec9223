#!/usr/bin/env python3
"""Prints, for every message of a corpus folder, the SHA-256 of each
well-formed attachment as Python's email package decodes it.

Usage: attachment_hashes.py [CORPUS_DIR [OUTPUT_FILE]]

CORPUS_DIR defaults to the repository's tests/corpus.

One line per attachment, sorted by message path:
    <message path relative to CORPUS_DIR> TAB <file name> TAB <decoded size> TAB <sha256>

The reader extracts only the parts separated by the message's own
boundary, and follows that boundary only for a multipart/mixed or
multipart/alternative message, so only direct children of such a
top-level message are looked at. A part counts as well-formed when all of
these hold:
  - its Content-Transfer-Encoding is exactly base64 or quoted-printable;
  - its content type is not text/* (text attachments lose their CR bytes
    on extraction), multipart/* or message/*;
  - it has a plain file name: given literally as filename= or name= in its
    header (no RFC 2231 or encoded-word form), printable ASCII, and no other
    direct child of the message carries the same name;
  - the email package reports no defect for it;
  - base64: the payload, without its line ends, is strict base64 (only the
    alphabet, padding only at the end), so no hyphen or stray byte is in it;
  - quoted-printable: every "=" is followed by two hex digits or ends its
    line, and no line end is a CR without LF (malformed escapes are
    decoded differently by different decoders).
"""
import binascii
import email
import email.policy
import hashlib
import os
import re
import sys

QP_ESCAPE = re.compile(rb"=(?![0-9A-Fa-f]{2}|\r\n|\n)")


def plain_file_name(part):
    name = part.get_filename()
    if not name or not all(32 <= ord(c) < 127 for c in name):
        return None
    headers = "".join(f"{key}: {value}\n" for key, value in part.items())
    if not re.search(r'(?:file)?name\s*=\s*"?' + re.escape(name), headers, re.IGNORECASE):
        return None
    if "*=" in headers or "=?" in name:
        return None
    return name


def well_formed_payload(part, encoding):
    raw = part.get_payload(decode=False)
    if not isinstance(raw, str):
        return False
    data = raw.encode("latin-1", "replace")
    if encoding == "base64":
        compact = re.sub(rb"[\r\n]", b"", data)
        try:
            binascii.a2b_base64(compact, strict_mode=True)
        except (binascii.Error, ValueError):
            return False
        return True
    if re.search(rb"\r(?!\n)", data):
        return False
    return QP_ESCAPE.search(data) is None


def attachments(path):
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    if message.get_content_type() not in ("multipart/mixed", "multipart/alternative"):
        return []
    if not message.is_multipart():
        return []
    children = [p for p in message.get_payload() if isinstance(p, email.message.Message)]
    names = [plain_file_name(p) for p in children]
    found = []
    for part, name in zip(children, names):
        encoding = str(part.get("Content-Transfer-Encoding", "")).strip().lower()
        if encoding not in ("base64", "quoted-printable"):
            continue
        if part.get_content_maintype() in ("text", "multipart", "message"):
            continue
        if name is None or names.count(name) != 1 or part.defects:
            continue
        if not well_formed_payload(part, encoding):
            continue
        decoded = part.get_payload(decode=True) or b""
        found.append((name, len(decoded), hashlib.sha256(decoded).hexdigest()))
    return found


DEFAULT_CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "corpus")


def main():
    if len(sys.argv) > 3:
        sys.exit(__doc__)
    corpus = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_CORPUS
    lines = []
    for root, _, files in os.walk(corpus):
        for file in files:
            if not file.endswith(".eml"):
                continue
            path = os.path.join(root, file)
            relative = os.path.relpath(path, corpus).replace(os.sep, "/")
            for name, size, digest in attachments(path):
                lines.append(f"{relative}\t{name}\t{size}\t{digest}\n")
    lines.sort()
    out = open(sys.argv[2], "w", newline="\n") if len(sys.argv) == 3 else sys.stdout
    out.writelines(lines)
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main()
