#!/usr/bin/python3
"""Measures emlhost against Python's email package on every message of a
corpus folder: the attachments (decoded bytes and names) and the body's
words.

Usage: mime_oracle.py [CORPUS] [--emlhost PATH] [--emlhost-args ARGS]
                      [--json] [--check] [--verbose] [-j N]

Python's side (policy default, the message parsed from its bytes):
  - attachments: every leaf part of msg.walk() (into multiparts and
    attached messages at any depth) with a file name (get_filename()) or
    an attachment disposition, with the SHA-256 of get_payload(decode=True);
  - body: get_body(preferencelist=('plain', 'html')) and the distinct words
    (runs of 4 or more letters, case-folded, compared as sets) of its
    get_content(); of a text/html body, the words of the text a reader
    shows, not those of its markup, scripts or styles, so the count holds
    whether emlhost shows the HTML source or renders it.
emlhost's side: `list --json` for the items and their names, `extract FILE
N -d DIR` for each item's bytes (one run per item, so the file it prints
belongs to the item asked for), `text --no-progress --no-headers` for the
body.

A Python payload is found when an emlhost item has the same SHA-256 (each
item matches one payload at most); its name is right when `list --json`
shows exactly get_filename() for that item. A message's body passes when
at least 90 % of Python's distinct words are words of emlhost's text; a
body without a word is left out of that count, and so is a message on
which get_body() itself fails. --check exits 1 unless every payload is
found (the exceptions below aside), every name is right, at least 97 % of
the bodies pass and every message opens.
"""
import hashlib
import json
import tempfile
from pathlib import Path

import oracle_common as common

BODY_WORDS_NEEDED = 0.90
BODIES_NEEDED = 0.97

# Parts whose bytes Python's email package gets plainly wrong, so emlhost is
# not held to them: (message path in the corpus, part as labelled_parts()
# labels it) -> reason. Each entry was decided by reading the message. The
# part's name is still checked, against the names of all items.
EXCEPTIONS = {
    # Both attachments hold the 5 base64 characters "yCvOy", which no
    # decoder can read (one character past a whole group); Python's decode_b
    # then returns the encoded text itself as the "decoded" payload.
    ("rspamd/fname.eml", "1"): "damaged base64 (5 characters), Python returns it undecoded",
    ("rspamd/fname.eml", "2"): "damaged base64 (5 characters), Python returns it undecoded",
}


def labelled_parts(part, label="0"):
    """Every part in msg.walk() order, with its position: "0" for the whole
    message, "1", "2" for its parts, "2.1" for the first part inside part 2."""
    yield label, part
    if part.is_multipart():
        for number, child in enumerate(part.get_payload(), 1):
            yield from labelled_parts(child, str(number) if label == "0" else f"{label}.{number}")


def python_attachments(message):
    """Leaf parts with a file name or an attachment disposition."""
    found = []
    for label, part in labelled_parts(message):
        if part.is_multipart():
            continue
        name = part.get_filename() or None
        disposition = part.get_content_disposition() == "attachment"
        if name is None and not disposition:
            continue
        payload = part.get_payload(decode=True) or b""
        found.append({"part": label, "name": name, "disposition": disposition,
                      "size": len(payload), "sha256": hashlib.sha256(payload).hexdigest()})
    return found


def python_body_words(message):
    """The body's words (None: no body), or the error Python's email package
    raised looking for the body (a message left out of the body count)."""
    try:
        body = common.body_part(message)
        return None if body is None else common.body_words(body), None
    except Exception as error:  # e.g. get_body() on a multipart whose parts are not parsed
        return None, f"{type(error).__name__}: {error}"


def extracted_item(emlhost, path, number, folder):
    """(SHA-256, size) of one item as `emlhost extract` writes it, or the
    failure in words."""
    status, out, err = emlhost.run("extract", str(path), str(number), "-d", str(folder))
    lines = out.decode("utf-8", "replace").splitlines()
    if status != 0 or len(lines) != 1 or "\t" not in lines[0]:
        return None, err or f"extract gave exit status {status} and {len(lines)} lines"
    data = Path(lines[0].rsplit("\t", 1)[0]).read_bytes()
    return (hashlib.sha256(data).hexdigest(), len(data)), None


def emlhost_items(emlhost, path):
    """emlhost's items below the top message, each with its name and its
    extracted bytes' hash; or None and the reason the message did not open."""
    status, out, err = emlhost.run("list", "--json", str(path))
    try:
        listing = json.loads(out.decode("utf-8", "replace"))
    except ValueError:
        return None, err or f"list --json gave exit status {status} and no JSON"
    if "items" not in listing:
        return None, listing.get("error") or err
    items = []
    top_message_seen = False
    with tempfile.TemporaryDirectory(prefix="mime-oracle-") as scratch:
        for item in listing["items"]:
            if "kind" not in item:
                items.append({"number": item["number"], "error": item.get("error", "item info failed")})
                continue
            if item["kind"] == "message" and not top_message_seen:
                top_message_seen = True
                continue
            if item["kind"] not in ("attachment", "message"):
                continue
            extracted, failure = extracted_item(emlhost, path, item["number"],
                                                Path(scratch) / str(item["number"]))
            entry = {"number": item["number"], "name": item["name"]}
            if failure:
                entry["error"] = failure
            else:
                entry["sha256"], entry["size"] = extracted
            items.append(entry)
    return items, None


def match_attachments(attachments, items):
    """Each Python attachment with the emlhost item holding its bytes (an
    item serves one attachment at most, one with the same name first)."""
    unused = [item for item in items if "sha256" in item]
    matched = []
    for attachment in attachments:
        same = [item for item in unused if item["sha256"] == attachment["sha256"]]
        same.sort(key=lambda item: item["name"] != attachment["name"])
        if same:
            unused.remove(same[0])
        matched.append((attachment, same[0] if same else None))
    return matched


def attachment_outcome(attachment, item, items, excepted):
    """What became of one Python attachment: found (an item holds its
    bytes), name right, and why not. An excepted attachment has no bytes to
    match, so its name is right when any item bears it."""
    name = attachment["name"]
    carriers = items if excepted else [item] if item else []
    outcome = {"part": attachment["part"], "name": name, "disposition": attachment["disposition"],
               "size": attachment["size"], "found": item is not None, "excepted": excepted,
               "name_right": None if name is None else any(i["name"] == name for i in carriers),
               "misses": []}
    if item is None and not excepted:
        why = f"no item holds its {attachment['size']} bytes"
        other = next((i for i in items if i["name"] == name), None)
        if other:
            why += f" (item {other['number']} of that name: " + (
                other["error"] if "error" in other else f"{other['size']} other bytes") + ")"
        outcome["misses"].append(why)
    elif outcome["name_right"] is False and item is not None:
        outcome["misses"].append(f"item {item['number']} holds its bytes but is named {item['name']!r}")
    elif outcome["name_right"] is False:
        outcome["misses"].append("no item bears its name")
    return outcome


def measure_message(emlhost, path, relative):
    record = {"message": relative}
    try:
        message = common.read_message(path)
        attachments = python_attachments(message)
    except Exception as error:  # a message Python cannot read is left out of every count
        record["python_error"] = f"{type(error).__name__}: {error}"
        return record
    python_words, body_error = python_body_words(message)
    if body_error:
        record["python_body_error"] = body_error
    items, open_failure = emlhost_items(emlhost, path)
    if open_failure:
        record["open_failure"] = open_failure
        items = []
    record["attachments"] = [attachment_outcome(attachment, item, items, EXCEPTIONS.get((relative, attachment["part"])))
                             for attachment, item in match_attachments(attachments, items)]
    record["item_errors"] = [f"item {i['number']}: {i['error']}" for i in items if "error" in i]
    if python_words is not None:
        text, text_failure = emlhost.text(path)
        missing = sorted(python_words - common.words(text))
        found = len(python_words) - len(missing)
        record["body"] = {"words": len(python_words), "found": found,
                          "passes": common.share(found, len(python_words)) >= BODY_WORDS_NEEDED,
                          "missing": missing, "failure": text_failure}
    return record


def totals(records):
    counted = [r for r in records if "python_error" not in r]
    every = [a for r in counted for a in r["attachments"]]
    attachments = [a for a in every if not a["excepted"]]
    named = [a for a in every if a["name"] is not None]
    disposed = [a for a in attachments if a["disposition"]]
    # A body without a single word can neither pass nor fail.
    bodies = [r["body"] for r in counted if "body" in r and r["body"]["words"]]
    summary = {
        "messages": len(records),
        "python_errors": [f"{r['message']}: {r['python_error']}" for r in records if "python_error" in r],
        "python_body_errors": [f"{r['message']}: {r['python_body_error']}" for r in records
                               if "python_body_error" in r],
        "open_failures": [r["message"] for r in counted if "open_failure" in r],
        "payloads": {"found": sum(a["found"] for a in attachments), "of": len(attachments)},
        "payloads_with_attachment_disposition": {"found": sum(a["found"] for a in disposed), "of": len(disposed)},
        "names": {"right": sum(a["name_right"] for a in named), "of": len(named)},
        "excepted": len(every) - len(attachments),
        "bodies_without_words": sum(1 for r in counted if "body" in r and not r["body"]["words"]),
        "bodies": {"pass": sum(b["passes"] for b in bodies), "of": len(bodies),
                   "share": round(common.share(sum(b["passes"] for b in bodies), len(bodies)), 4)},
    }
    summary["thresholds_hold"] = (summary["payloads"]["found"] == summary["payloads"]["of"]
                                  and summary["names"]["right"] == summary["names"]["of"]
                                  and summary["bodies"]["share"] >= BODIES_NEEDED
                                  and not summary["open_failures"])
    return summary


def message_line(record):
    if "python_error" in record:
        return f"{record['message']}: left out, Python cannot read it ({record['python_error']})"
    counted = [a for a in record["attachments"] if not a["excepted"]]
    named = [a for a in record["attachments"] if a["name"] is not None]
    fields = [f"payloads {sum(a['found'] for a in counted)}/{len(counted)}",
              f"names {sum(a['name_right'] for a in named)}/{len(named)}"]
    if "body" in record:
        body = record["body"]
        verdict = "pass" if body["passes"] else "FAIL"
        fields.append(f"body {body['found']}/{body['words']} words {verdict}" if body["words"] else "body without words")
    elif "python_body_error" in record:
        fields.append("body left out (Python fails on it)")
    else:
        fields.append("no body")
    if "open_failure" in record:
        fields.append("DOES NOT OPEN")
    return f"{record['message']}: " + ", ".join(fields)


def miss_lines(record):
    lines = []
    if "open_failure" in record:
        lines.append(f"does not open: {record['open_failure']}")
    for attachment in record.get("attachments", []):
        label = f"part {attachment['part']} {attachment['name']!r}"
        if attachment["excepted"]:
            lines.append(f"{label}: bytes excepted ({attachment['excepted']})")
        lines.extend(f"{label}: {miss}" for miss in attachment["misses"])
    lines.extend(record.get("item_errors", []))
    if "python_body_error" in record:
        lines.append(f"Python's get_body() fails: {record['python_body_error']}")
    body = record.get("body")
    if body and body["failure"]:
        lines.append(f"text: {body['failure']}")
    if body and not body["passes"]:
        lines.append(f"body misses {len(body['missing'])} words: " + " ".join(body["missing"][:20]))
    return lines


def print_totals(summary):
    payloads, names, bodies = summary["payloads"], summary["names"], summary["bodies"]
    disposed = summary["payloads_with_attachment_disposition"]
    print(f"messages:        {summary['messages']} ({len(summary['python_errors'])} Python cannot read, "
          f"{len(summary['python_body_errors'])} whose body Python fails to find)")
    print(f"payloads found:  {payloads['found']} of {payloads['of']} byte-identical "
          f"({disposed['found']} of {disposed['of']} with an attachment disposition; "
          f"{summary['excepted']} excepted)")
    print(f"names right:     {names['right']} of {names['of']}")
    print(f"bodies pass:     {bodies['pass']} of {bodies['of']} ({bodies['share']:.1%}; "
          f"{BODIES_NEEDED:.0%} needed; {summary['bodies_without_words']} bodies without words left out)")
    print(f"do not open:     {len(summary['open_failures'])}" +
          "".join(f"\n    {path}" for path in summary["open_failures"]))


def main():
    common.run_oracle("Measure emlhost's attachments and body words against Python's email package.",
                      measure_message, totals, message_line, miss_lines, print_totals)


if __name__ == "__main__":
    main()
