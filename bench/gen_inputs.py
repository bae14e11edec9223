#!/usr/bin/env python3
"""gen_inputs.py - writes the benchmark inputs of the reader into a folder.

Every byte comes from fixed seeds (SHAKE-256 streams for payloads, a seeded
Mersenne Twister for structure and text), so the same options give the same
files on every run and every machine. Besides the messages it writes the raw
encoded payloads of the big attachments and manifest.json with the SHA-256 of
every decoded payload and body text, so a benchmark can check its output
before its time counts.

Hashes of text (body texts, and the "sha256_lf" of text attachments) are
taken with CR LF and CR line ends turned into LF and trailing line ends
removed, since tools differ in how they write text line ends; body texts
also have a "squeezed" hash with runs of LF taken as one.

Usage: gen_inputs.py [--out DIR] [--scale F | --small] [--only NAME,...]
"""

import argparse
import base64
import binascii
import hashlib
import json
import math
import os
import random
import re
import sys
import tempfile

MIB = 1 << 20
CRLF = b"\r\n"
SEED = 20240508

BOUNDARY_PREFIX = "----=_NextPart_000_"


def shake(label, size):
    """size pseudo-random bytes, the same for the same label forever."""
    return hashlib.shake_256(("emlreader-bench/" + label).encode()).digest(size)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def norm_text(data):
    """Line ends to LF, trailing line ends dropped: how text is compared."""
    return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").rstrip(b"\n")


def squeeze(text):
    """Runs of LF as one: rendered text is compared this way, since a line
    end whose CR and LF fall into two input blocks renders as two."""
    return re.sub(b"\n+", b"\n", text)


def body_entry(body):
    text = norm_text(body)
    return {"sha256": sha256(text), "length": len(text),
            "squeezed_sha256": sha256(squeeze(text)), "squeezed_length": len(squeeze(text))}


def b64_lines(data):
    """Base64 in 76-character lines, each ended by CR LF."""
    return base64.encodebytes(data).replace(b"\n", CRLF)


class Text:
    """Word-salad text from a fixed vocabulary, in lines of at most 76 bytes."""

    SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "de", "pa", "ri", "mo", "su", "ta", "ne",
                 "gor", "len", "ban", "tis", "mar", "dun", "vel", "qui", "ost", "ent", "ber", "al", "ex"]
    LATIN1 = [b"caf\xe9", b"na\xefve", b"\xfcber", b"se\xf1or", b"fa\xe7ade", b"r\xe9sum\xe9", b"gar\xe7on",
              b"\xe0", b"d\xe9j\xe0", b"co\xf6perate", b"M\xfcller", b"\xc5ngstr\xf6m", b"\xa3100", b"50\xb0",
              b"\xabquoted\xbb", b"fj\xf8rd", b"cr\xe8me", b"br\xfbl\xe9e", b"x=y", b"a=b+c"]

    def __init__(self, rng, latin1=False):
        self.rng = rng
        words = set()
        while len(words) < 1500:
            n = rng.randint(1, 4)
            words.add("".join(rng.choice(self.SYLLABLES) for _ in range(n)))
        self.vocab = sorted(w.encode() for w in words)
        self.vocab += [b"the", b"of", b"and", b"to", b"in", b"a", b"is", b"that", b"for", b"it"] * 30
        if latin1:
            self.vocab += self.LATIN1 * 20
        self.vocab += [b"Meeting.", b"Regards,", b"Thanks.", b"(draft)", b"2024-05-08", b"42%"] * 5

    def generate(self, size, eol=CRLF):
        """At most about size bytes of text in whole lines (ending with eol)."""
        rng = self.rng
        out = []
        total = 0
        while total < size:
            words = rng.choices(self.vocab, k=4096)
            line = []
            length = 0
            for w in words:
                if length + len(w) + 1 > rng.randint(40, 76) and line:
                    text = b" ".join(line)
                    out.append(text)
                    total += len(text) + len(eol)
                    if rng.random() < 0.08:  # paragraph break
                        out.append(b"")
                        total += len(eol)
                    line = []
                    length = 0
                    if total >= size:
                        break
                line.append(w)
                length += len(w) + 1
        data = eol.join(out) + eol
        if len(data) > size:  # cut after the last whole line that fits
            cut = data.rfind(eol, 0, size)
            data = data[:cut + len(eol)] if cut > 0 else data
        return data


def header(fields):
    return b"".join(f.encode("latin-1") + CRLF for f in fields)


def date_of(rng):
    day = rng.randint(1, 28)
    hour, minute, sec = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
    return "Wed, %02d May 2024 %02d:%02d:%02d +0200" % (day, hour, minute, sec)


def top_fields(rng, subject, ident):
    return [
        "From: \"Bench Sender\" <sender%d@example.com>" % rng.randint(1, 99),
        "To: \"Bench Recipient\" <rcpt@example.org>",
        "Subject: %s" % subject,
        "Date: %s" % date_of(rng),
        "Message-ID: <%s@bench.example.com>" % ident,
        "MIME-Version: 1.0",
    ]


def multipart_header(fields, boundary, kind="mixed"):
    return header(fields + ["Content-Type: multipart/%s;" % kind, "\tboundary=\"%s\"" % boundary,
                            "X-Mailer: bench generator"])


def text_part_header(encoding="7bit", charset="us-ascii"):
    return header(["Content-Type: text/plain;", "\tcharset=\"%s\"" % charset,
                   "Content-Transfer-Encoding: %s" % encoding])


def attachment_header(ctype, name, encoding="base64", charset=None):
    fields = []
    if ctype.startswith("text/"):
        # Parameters other than the charset are left off text types: the
        # name is taken from the disposition.
        fields += ["Content-Type: %s;" % ctype, "\tcharset=\"%s\"" % (charset or "iso-8859-1")]
    else:
        fields += ["Content-Type: %s;" % ctype, "\tname=\"%s\"" % name]
    fields += ["Content-Transfer-Encoding: %s" % encoding, "Content-Disposition: attachment;",
               "\tfilename=\"%s\"" % name]
    return header(fields)


def assemble(top, boundary, parts):
    """top header bytes + parts (each: header bytes, content bytes ending in CR LF)."""
    delim = b"--" + boundary.encode()
    out = [top, CRLF, b"This is a multi-part message in MIME format.", CRLF, CRLF]
    for part_header, content in parts:
        out += [delim, CRLF, part_header, CRLF, content]
        if not content.endswith(CRLF):
            out.append(CRLF)
        out.append(CRLF)
    out += [delim, b"--", CRLF]
    return b"".join(out)


class Generator:
    def __init__(self, out, scale):
        self.out = out
        self.scale = scale
        self.inputs = {}

    def size(self, nominal):
        return max(64, int(nominal * self.scale))

    def count(self, nominal, least):
        return max(least, int(round(nominal * self.scale)))

    def write(self, rel, data):
        path = os.path.join(self.out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def record(self, key, rel, data, attachments, body, **extra):
        entry = {"file": rel, "size": len(data), "attachments": attachments}
        if body is not None:
            entry["body"] = body_entry(body)
        entry.update(extra)
        self.inputs[key] = entry

    @staticmethod
    def attachment(name, payload, text=False):
        a = {"name": name, "size": len(payload), "sha256": sha256(payload), "text": text}
        if text:
            a["sha256_lf"] = sha256(norm_text(payload))
        return a

    # ---- the single big inputs -------------------------------------------
    def big_base64(self):
        rng = random.Random(SEED + 1)
        boundary = BOUNDARY_PREFIX + "0001_01DAA0B1.5C3E2F10"
        payload = shake("b64-64m", self.size(64 * MIB))
        body = b"Please find the data file attached." + CRLF + CRLF + b"Regards," + CRLF + b"Bench" + CRLF
        encoded = b64_lines(payload)
        msg = assemble(multipart_header(top_fields(rng, "Data file", "b64-64m"), boundary), boundary,
                       [(text_part_header(), body),
                        (attachment_header("application/octet-stream", "random-64m.bin"), encoded)])
        self.write("b64_64m.eml", msg)
        # On its own the payload is a plain base64 file (LF line ends), what
        # coreutils base64 -d reads without --ignore-garbage.
        raw = encoded.replace(CRLF, b"\n")
        self.write("b64_64m.payload.b64", raw)
        self.record("b64_64m", "b64_64m.eml", msg, [self.attachment("random-64m.bin", payload)], body,
                    raw_payload="b64_64m.payload.b64", raw_payload_size=len(raw), raw_payload_sha256=sha256(payload))

    def big_qp(self):
        rng = random.Random(SEED + 2)
        boundary = BOUNDARY_PREFIX + "0002_01DAA0B1.5C3E2F20"
        text = Text(rng, latin1=True).generate(self.size(32 * MIB))
        encoded = binascii.b2a_qp(text, istext=True)
        if not encoded.endswith(CRLF):
            encoded += CRLF
        body = b"The report is attached as text." + CRLF
        msg = assemble(multipart_header(top_fields(rng, "Report", "qp-32m"), boundary), boundary,
                       [(text_part_header(), body),
                        (attachment_header("text/plain", "report-32m.txt", "quoted-printable"), encoded)])
        self.write("qp_32m.eml", msg)
        self.write("qp_32m.payload.qp", encoded)
        self.record("qp_32m", "qp_32m.eml", msg, [self.attachment("report-32m.txt", text, text=True)], body,
                    raw_payload="qp_32m.payload.qp", raw_payload_size=len(encoded), raw_payload_sha256=sha256(text))

    def many(self, key, nominal):
        rng = random.Random(SEED + 3 + nominal)
        n = self.count(nominal, 3)
        boundary = BOUNDARY_PREFIX + "%04d_01DAA0B1.5C3E2F30" % (nominal % 10000)
        body = b"%d small files are attached." % n + CRLF
        parts = [(text_part_header(), body)]
        attachments = []
        for i in range(n):
            name = "file-%05d.dat" % i
            payload = shake("%s/%d" % (key, i), rng.randint(100, 1500))
            parts.append((attachment_header("application/octet-stream", name), b64_lines(payload)))
            attachments.append(self.attachment(name, payload))
        msg = assemble(multipart_header(top_fields(rng, "%d files" % n, key), boundary), boundary, parts)
        self.write(key + ".eml", msg)
        self.record(key, key + ".eml", msg, attachments, body)

    def tiny(self, key, nominal):
        """nominal parts of one byte each (a 7bit "x"), named in the type:
        what the memory of a listing is measured with (about 70 bytes a part)."""
        n = self.count(nominal, 3)
        boundary = "tiny"
        body = b"%d tiny parts follow." % n + CRLF
        out = [header(top_fields(random.Random(SEED + 8), "%d tiny parts" % n, key)
                      + ["Content-Type: multipart/mixed; boundary=%s" % boundary]), CRLF,
               b"--tiny", CRLF, b"Content-Type: text/plain", CRLF, CRLF, body]
        attachments = []
        for i in range(n):
            name = "t%06d.bin" % i
            out += [b"--tiny", CRLF, b"Content-Type: application/octet-stream; name=", name.encode(), CRLF, CRLF,
                    b"x", CRLF]
            attachments.append(self.attachment(name, b"x"))
        out += [b"--tiny--", CRLF]
        msg = b"".join(out)
        self.write(key + ".eml", msg)
        self.record(key, key + ".eml", msg, attachments, body)

    def big_subject(self):
        """A Subject of 10 MiB of words: what a metadata value costs."""
        words = Text(random.Random(SEED + 9)).generate(self.size(10 * MIB)).replace(CRLF, b" ")
        body = b"A short body after a long subject." + CRLF
        msg = header(["From: \"Bench\" <bench@example.org>", "Subject: " + words.decode("ascii"),
                      "Date: Wed, 08 May 2024 10:00:00 +0000"]) + CRLF + body
        self.write("subject_10m.eml", msg)
        self.record("subject_10m", "subject_10m.eml", msg, [], body, subject_size=len(words))

    def big_raw(self):
        # An 8bit attachment, copied as it stands by an extractor.
        rng = random.Random(SEED + 9)
        boundary = BOUNDARY_PREFIX + "0009_01DAA0B1.5C3E2F90"
        text = Text(rng, latin1=True).generate(self.size(32 * MIB))
        body = b"The log is attached." + CRLF
        msg = assemble(multipart_header(top_fields(rng, "Log", "raw-32m"), boundary), boundary,
                       [(text_part_header(), body),
                        (attachment_header("text/plain", "log-32m.txt", "8bit"), text)])
        self.write("raw_32m.eml", msg)
        self.record("raw_32m", "raw_32m.eml", msg, [self.attachment("log-32m.txt", text, text=True)], body)

    def body_qp(self):
        rng = random.Random(SEED + 10)
        body = Text(rng, latin1=True).generate(self.size(16 * MIB))
        top = header(top_fields(rng, "Encoded Latin-1 text", "body-qp") +
                     ["Content-Type: text/plain;", "\tcharset=\"iso-8859-1\"",
                      "Content-Transfer-Encoding: quoted-printable"])
        msg = top + CRLF + binascii.b2a_qp(body, istext=True)
        self.write("body_qp_16m.eml", msg)
        self.record("body_qp_16m", "body_qp_16m.eml", msg, [], body)

    def body_7bit(self):
        rng = random.Random(SEED + 4)
        body = Text(rng).generate(self.size(32 * MIB))
        top = header(top_fields(rng, "Long text", "body-7bit") +
                     ["Content-Type: text/plain;", "\tcharset=\"us-ascii\"", "Content-Transfer-Encoding: 7bit"])
        msg = top + CRLF + body
        self.write("body_7bit_32m.eml", msg)
        self.record("body_7bit_32m", "body_7bit_32m.eml", msg, [], body)

    def body_base64(self):
        rng = random.Random(SEED + 5)
        body = Text(rng).generate(self.size(16 * MIB))
        top = header(top_fields(rng, "Encoded text", "body-b64") +
                     ["Content-Type: text/plain;", "\tcharset=\"us-ascii\"", "Content-Transfer-Encoding: base64"])
        msg = top + CRLF + b64_lines(body)
        self.write("body_b64_16m.eml", msg)
        self.record("body_b64_16m", "body_b64_16m.eml", msg, [], body)

    def body_html(self):
        """An 8bit UTF-8 HTML body as newsletters write them: a head with a
        title, a style sheet and a script, then paragraphs, links, tables,
        lists, comments and character references, in lines of at most 76
        bytes. The HTML alone is written beside it for the peers that read
        HTML, not mail."""
        rng = random.Random(SEED + 11)
        text = Text(rng, latin1=True)
        vocab = [w.decode("latin-1").encode("utf-8") for w in text.vocab]
        refs = [b"&amp;", b"&eacute;", b"&#8217;", b"&nbsp;", b"&lt;", b"&copy;", b"&#x20AC;"]
        size = self.size(32 * MIB)

        def words(n):
            out = []
            for w in rng.choices(vocab, k=n):
                r = rng.random()
                if r < 0.04:
                    out.append(b"<b>" + w + b"</b>")
                elif r < 0.07:
                    out.append(b"<a href=\"https://example.org/%d?utm_source=news\">%s</a>" % (rng.randint(0, 99999), w))
                elif r < 0.10:
                    out.append(rng.choice(refs) + w)
                else:
                    out.append(w)
            return b" ".join(out)

        def block():
            r = rng.random()
            if r < 0.55:
                return b"<p class=\"text\">" + words(rng.randint(20, 90)) + b"</p>"
            if r < 0.70:
                cells = b"".join(b"<td style=\"padding:4px\">" + words(rng.randint(2, 8)) + b"</td>" for _ in range(3))
                return b"<table><tr>" + cells + b"</tr></table>"
            if r < 0.82:
                return b"<ul>" + b"".join(b"<li>" + words(rng.randint(3, 12)) + b"</li>" for _ in range(4)) + b"</ul>"
            if r < 0.92:
                return b"<div><h2>" + words(4) + b"</h2><img src=\"cid:x\" alt=\"" + rng.choice(vocab) + b"\"></div>"
            return b"<!-- section " + b" ".join(rng.choices(vocab, k=3)) + b" --><br>"

        def wrap(data):
            lines, line = [], []
            length = 0
            for w in data.split(b" "):
                if length + len(w) + 1 > 76 and line:
                    lines.append(b" ".join(line))
                    line, length = [], 0
                line.append(w)
                length += len(w) + 1
            lines.append(b" ".join(line))
            return CRLF.join(lines) + CRLF

        parts = [b"<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>News of the week</title>\r\n"
                 b"<style>p.text { color: #333; font-family: sans-serif } td { padding: 4px }</style>\r\n"
                 b"<script>var tracker = \"</scr\" + \"ipt>\"; if (a < b) { send(tracker) }</script>\r\n"
                 b"</head><body>\r\n"]
        total = len(parts[0])
        while total < size:
            piece = wrap(block())
            parts.append(piece)
            total += len(piece)
        parts.append(b"</body></html>\r\n")
        html = b"".join(parts)
        top = header(top_fields(rng, "News of the week", "body-html") +
                     ["Content-Type: text/html;", "\tcharset=\"utf-8\"", "Content-Transfer-Encoding: 8bit"])
        msg = top + CRLF + html
        self.write("body_html_32m.eml", msg)
        self.write("body_html_32m.html", html)
        self.record("body_html_32m", "body_html_32m.eml", msg, [], None, html="body_html_32m.html")

    def big_header(self):
        rng = random.Random(SEED + 6)
        target = 20 * 1024
        fields = []
        size = 0
        i = 0

        def b64_folded(label, n):
            sig = base64.b64encode(shake("hdr/%s/%d" % (label, i), n)).decode()
            return ["\t" + sig[k:k + 70] for k in range(0, len(sig), 70)]

        while size < target - 1200:
            kind = i % 5
            if kind in (0, 1, 2):
                block = ["Received: from mx%d.relay.example.net (mx%d.relay.example.net [192.0.2.%d])" % (i, i, i % 250),
                         "\tby mail.example.org (Postfix) with ESMTPS id 4V%05dZ" % i,
                         "\tfor <rcpt@example.org>; %s" % date_of(rng)]
            elif kind == 3:
                block = ["DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com;",
                         "\ts=sel%d; t=1715150000; bh=%s;" % (i, base64.b64encode(shake("bh%d" % i, 32)).decode()),
                         "\th=From:To:Subject:Date:Message-ID; b="] + b64_folded("dkim", 256)
            else:
                block = ["ARC-Seal: i=%d; a=rsa-sha256; t=1715150000; cv=none; d=example.net; s=arc%d;" % (i % 3 + 1, i),
                         "\tb="] + b64_folded("arcseal", 256) + \
                        ["ARC-Message-Signature: i=%d; a=rsa-sha256; c=relaxed/relaxed; d=example.net;" % (i % 3 + 1),
                         "\th=from:to:subject:date; bh=%s;" % base64.b64encode(shake("abh%d" % i, 32)).decode(),
                         "\tb="] + b64_folded("arcms", 256) + \
                        ["ARC-Authentication-Results: i=%d; mx.example.net; dkim=pass header.d=example.com;" % (i % 3 + 1),
                         "\tspf=pass smtp.mailfrom=example.com; dmarc=pass header.from=example.com"]
            fields += block
            size += sum(len(f) + 2 for f in block)
            i += 1
        fields += top_fields(rng, "Many relays", "header-20k")
        fields += ["Cc: \"Third Person\" <third@example.net>", "X-MSMail-Priority: Normal",
                   "Content-Type: text/plain;", "\tcharset=\"us-ascii\"", "Content-Transfer-Encoding: 7bit"]
        top = header(fields)
        body = b"A short body after a long header." + CRLF
        msg = top + CRLF + body
        self.write("header_20k.eml", msg)
        self.record("header_20k", "header_20k.eml", msg, [], body, header_size=len(top))

    # ---- the folder of ordinary messages -----------------------------------
    def folder(self):
        rng = random.Random(SEED + 7)
        text = Text(random.Random(SEED + 8))
        n = self.count(2000, 4)
        messages = []
        lo, hi = self.size(5 * 1024), self.size(200 * 1024)
        for m in range(n):
            total = int(math.exp(rng.uniform(math.log(lo), math.log(hi))))
            count = rng.randint(0, 3)
            ident = "folder-%04d" % m
            fields = top_fields(rng, "Message %d about %s" % (m, rng.choice(["plans", "minutes", "invoice", "travel"])),
                                ident)
            fields = ["Received: from host%d.example.net by mail.example.org; %s" % (m, date_of(rng))] + fields
            body_size = max(200, total // (count + 1)) if count else total
            body = text.generate(body_size)
            qp_body = rng.random() < 0.2
            encoding = "quoted-printable" if qp_body else "7bit"
            body_wire = binascii.b2a_qp(body, istext=True) if qp_body else body
            attachments = []
            if count == 0 and rng.random() < 0.5:
                msg = header(fields + ["Content-Type: text/plain;", "\tcharset=\"us-ascii\"",
                                       "Content-Transfer-Encoding: %s" % encoding]) + CRLF + body_wire
            else:
                boundary = BOUNDARY_PREFIX + "%04d_01DAA0B1.%08X" % (m, rng.getrandbits(32))
                if rng.random() < 0.3:
                    inner = "----=_Alt_%04d_%08X" % (m, rng.getrandbits(32))
                    html = b"<html><body><p>" + body.replace(b"\r\n", b"<br>\r\n") + b"</p></body></html>\r\n"
                    alt = assemble(b"", inner, [(text_part_header(encoding), body_wire),
                                                (header(["Content-Type: text/html;", "\tcharset=\"us-ascii\"",
                                                         "Content-Transfer-Encoding: 7bit"]), html)])
                    # assemble() puts a preamble after the (empty) header; drop it for a part.
                    alt = alt[alt.index(b"--" + inner.encode()):]
                    first = (header(["Content-Type: multipart/alternative;", "\tboundary=\"%s\"" % inner]), alt)
                else:
                    first = (text_part_header(encoding), body_wire)
                parts = [first]
                for k in range(count):
                    size = max(64, int((total - len(body)) / count / 1.37))  # base64 grows 4/3 plus line ends
                    if rng.random() < 0.3:
                        name = "m%04d-%d-notes.txt" % (m, k)
                        payload = text.generate(size)
                        parts.append((attachment_header("text/plain", name, charset="us-ascii"), b64_lines(payload)))
                        attachments.append(self.attachment(name, payload, text=True))
                    else:
                        ext, ctype = rng.choice([("pdf", "application/pdf"), ("bin", "application/octet-stream"),
                                                 ("zip", "application/zip"), ("png", "image/png")])
                        if ctype.startswith("image/"):
                            ctype = "application/octet-stream"  # keep to types whose name the reader reads
                        name = "m%04d-%d-file.%s" % (m, k, ext)
                        payload = shake("folder/%d/%d" % (m, k), size)
                        parts.append((attachment_header(ctype, name), b64_lines(payload)))
                        attachments.append(self.attachment(name, payload))
                msg = assemble(multipart_header(fields, boundary), boundary, parts)
            rel = "folder/msg-%04d.eml" % m
            self.write(rel, msg)
            messages.append({"file": rel, "size": len(msg), "attachments": attachments,
                             "body": body_entry(body)})
        self.inputs["folder"] = {"dir": "folder", "messages": messages,
                                 "size": sum(x["size"] for x in messages)}

    def run(self, only):
        steps = [("b64_64m", self.big_base64), ("qp_32m", self.big_qp),
                 ("many_2000", lambda: self.many("many_2000", 2000)),
                 ("many_20000", lambda: self.many("many_20000", 20000)),
                 ("raw_32m", self.big_raw),
                 ("body_7bit_32m", self.body_7bit), ("body_b64_16m", self.body_base64),
                 ("body_qp_16m", self.body_qp), ("body_html_32m", self.body_html),
                 ("header_20k", self.big_header), ("folder", self.folder),
                 ("tiny_300000", lambda: self.tiny("tiny_300000", 300000)), ("subject_10m", self.big_subject)]
        for key, step in steps:
            if only and key not in only:
                continue
            step()
        manifest = {"generator": 1, "scale": self.scale, "inputs": self.inputs}
        data = json.dumps(manifest, indent=1, sort_keys=True).encode() + b"\n"
        self.write("manifest.json", data)
        return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "emlreader-bench"),
                        help="output folder (default: $TMPDIR/emlreader-bench)")
    parser.add_argument("--scale", type=float, default=1.0, help="size factor for every input")
    parser.add_argument("--small", action="store_true", help="tiny inputs (scale 1/1024), for smoke runs")
    parser.add_argument("--only", default="", help="comma-separated inputs to write")
    args = parser.parse_args()
    scale = 1.0 / 1024 if args.small else args.scale
    out = os.path.abspath(args.out)
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    # Inputs never land among the sources; a build tree is fine (smoke runs).
    if os.path.commonpath([out, root]) == root and \
            os.path.commonpath([out, os.path.join(root, "build")]) != os.path.join(root, "build"):
        sys.exit("gen_inputs.py: the output folder must lie outside the source tree")
    os.makedirs(out, exist_ok=True)
    only = set(x for x in args.only.split(",") if x)
    Generator(out, scale).run(only)
    print(out)


if __name__ == "__main__":
    main()
