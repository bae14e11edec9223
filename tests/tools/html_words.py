#!/usr/bin/python3
"""Measures `emlhost text` on every message of a corpus folder whose body is
HTML against w3m's rendering of the same HTML.

Usage: html_words.py [CORPUS] [--emlhost PATH] [--emlhost-args ARGS]
                     [--json] [--check] [--verbose] [-j N]

A message is looked at when the part Python's email package takes as its
body (get_body(preferencelist=('plain', 'html'))) is text/html. That part's
text, as Python decodes it, is rendered by `w3m -dump -T text/html -O UTF-8
-I UTF-8` (handed over as UTF-8, so w3m reads it as Python did, whatever
<meta> charset the document names). `emlhost text --no-progress
--no-headers` passes for the message when it
  (a) holds no tag: no "<" followed by a letter or "/", except a text the
      HTML writes with a character reference for its "<" (&lt;b&gt;);
  (b) holds at least 95 % of w3m's distinct words (runs of 4 or more
      letters, case-folded);
  (c) holds no text of the <script> and <style> elements: none of their
      words of 6 or more letters that occur nowhere else in the document
      (neither in its text nor in its markup).
A message whose text emlhost cannot render fails. --check exits 1 unless
every such message passes.
"""
import re
import shutil
import subprocess

import oracle_common as common

W3M_WORDS_NEEDED = 0.95
HIDDEN_WORD_LETTERS = 6

# "<" then a letter or "/", and the tag name after it: what a tag left in
# the text looks like.
TAG_START = re.compile(r"<(/?[A-Za-z][A-Za-z0-9]*|/)")
# A character reference for "<" in HTML source, with the text after it.
ESCAPED_TAG_START = re.compile(r"&(?:lt|LT|#0*60|#[xX]0*3[cC]);?(/?[A-Za-z][A-Za-z0-9]*|/)")


def w3m_text(html_text):
    """The document as w3m dumps it, or None and the failure. No user
    configuration is read, so the dump is the same on every machine. An
    image with an empty alt shows nothing (w3m would otherwise write the
    image's file name in brackets, which is no text of the message)."""
    try:
        done = subprocess.run(["w3m", "-config", "/dev/null", "-o", "ignore_null_img_alt=0", "-dump", "-T",
                               "text/html", "-O", "UTF-8", "-I", "UTF-8"], input=html_text.encode("utf-8", "replace"), capture_output=True,
                              timeout=common.EMLHOST_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return None, "w3m timed out"
    if done.returncode != 0:
        return None, f"w3m gave exit status {done.returncode}: {done.stderr.decode('utf-8', 'replace').strip()}"
    return done.stdout.decode("utf-8", "replace"), None


def left_tags(text, html_text):
    """Tag starts in emlhost's text that the HTML does not write as text."""
    escaped = {name.casefold() for name in ESCAPED_TAG_START.findall(html_text)}
    return sorted({f"<{name}" for name in TAG_START.findall(text) if name.casefold() not in escaped})


def hidden_only_words(document):
    """Words of 6+ letters of <script> and <style> text found nowhere else
    in the document."""
    hidden = common.words("\n".join(document.hidden), HIDDEN_WORD_LETTERS)
    elsewhere = common.words("\n".join(document.shown + document.markup), HIDDEN_WORD_LETTERS)
    return hidden - elsewhere


def measure_message(emlhost, path, relative):
    try:
        body = common.body_part(common.read_message(path))
    except Exception as error:  # Python's email package fails on this message
        return {"message": relative, "python_error": f"{type(error).__name__}: {error}"}
    if body is None or body.get_content_type() != "text/html":
        return None
    html_text = common.part_text(body)
    record = {"message": relative}
    rendered, failure = w3m_text(html_text)
    if failure:
        record["w3m_error"] = failure
        return record
    text, record["text_failure"] = emlhost.text(path)
    reference = common.words(rendered)
    missing = sorted(reference - common.words(text))
    found = len(reference) - len(missing)
    hidden = hidden_only_words(common.HtmlText(html_text))
    leaked = sorted(hidden & common.words(text, HIDDEN_WORD_LETTERS))
    record.update({
        "tags": left_tags(text, html_text),
        "w3m_words": len(reference), "found": found, "missing": missing,
        "words_pass": common.share(found, len(reference)) >= W3M_WORDS_NEEDED,
        "hidden_words": len(hidden), "hidden_text": leaked})
    record["passes"] = not record["text_failure"] and not record["tags"] and record["words_pass"] and not leaked
    return record


def totals(records):
    measured = [r for r in records if "passes" in r]
    summary = {
        "html_bodies": len(measured),
        "python_errors": [f"{r['message']}: {r['python_error']}" for r in records if "python_error" in r],
        "w3m_errors": [f"{r['message']}: {r['w3m_error']}" for r in records if "w3m_error" in r],
        "no_tags": sum(not r["tags"] for r in measured),
        "w3m_words": sum(r["words_pass"] for r in measured),
        "with_script_or_style_words": sum(bool(r["hidden_words"]) for r in measured),
        "no_script_or_style_text": sum(not r["hidden_text"] for r in measured),
        "pass": sum(r["passes"] for r in measured),
    }
    summary["thresholds_hold"] = summary["pass"] == summary["html_bodies"] and not summary["w3m_errors"]
    return summary


def message_line(record):
    if "python_error" in record:
        return f"{record['message']}: left out, Python's email package fails on it ({record['python_error']})"
    if "w3m_error" in record:
        return f"{record['message']}: {record['w3m_error']}"
    fields = ["text fails"] if record["text_failure"] else []
    fields += ["no tag" if not record["tags"] else f"{len(record['tags'])} tags",
              f"{record['found']}/{record['w3m_words']} w3m words",
              "no script or style text" if not record["hidden_text"] else
              f"{len(record['hidden_text'])} script or style words"]
    return f"{record['message']}: {'pass' if record['passes'] else 'FAIL'} ({', '.join(fields)})"


def miss_lines(record):
    lines = []
    if record.get("text_failure"):
        lines.append(f"text: {record['text_failure']}")
    if record.get("tags"):
        lines.append("tags: " + " ".join(record["tags"][:20]))
    if record.get("missing") and not record["words_pass"]:
        lines.append(f"misses {len(record['missing'])} w3m words: " + " ".join(record["missing"][:20]))
    if record.get("hidden_text"):
        lines.append("script or style words: " + " ".join(record["hidden_text"][:20]))
    return lines


def print_totals(summary):
    bodies = summary["html_bodies"]
    print(f"HTML bodies:              {bodies} ({len(summary['python_errors'])} messages Python fails on, "
          f"{len(summary['w3m_errors'])} w3m cannot render)")
    print(f"no tag:                   {summary['no_tags']} of {bodies}")
    print(f"{W3M_WORDS_NEEDED:.0%} of w3m's words:      {summary['w3m_words']} of {bodies}")
    print(f"no script or style text:  {summary['no_script_or_style_text']} of {bodies} "
          f"({summary['with_script_or_style_words']} have script or style words to look for)")
    print(f"pass:                     {summary['pass']} of {bodies}")


def w3m_missing():
    if shutil.which("w3m") is None:
        return "html_words.py: w3m is not installed (scripts/install-deps.sh installs it)"
    return None


def main():
    common.run_oracle("Measure emlhost's text of HTML bodies against w3m's rendering.",
                      measure_message, totals, message_line, miss_lines, print_totals, w3m_missing)


if __name__ == "__main__":
    main()
