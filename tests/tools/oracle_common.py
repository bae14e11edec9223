"""What the corpus oracles (mime_oracle.py, html_words.py) share: the corpus
walk, the word rule, reading a message and its body with Python's email
package, running emlhost, the command-line options and the parallel loop.

Standard library only; run by Debian's /usr/bin/python3.
"""
import argparse
import concurrent.futures
import email
import email.policy
import html.parser
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
DEFAULT_CORPUS = REPOSITORY / "tests" / "corpus"
DEFAULT_EMLHOST = REPOSITORY / "build" / "default" / "emlhost"

# Files of a corpus folder that describe it rather than being messages.
NOT_MESSAGES = ("README", "STATS", "LICENSE")

# A word: a run of letters (any script; no digit, no underscore). A run
# that touches a replacement character (U+FFFD, a byte its decoder could
# not read) is a fragment of an unknown word and is no word on either side.
WORD = re.compile(r"(?:[^\W\d_]|\ufffd)+", re.UNICODE)

# One emlhost run may take this long before it counts as hung.
EMLHOST_TIMEOUT_SECONDS = 120


def corpus_messages(folder):
    """Every message file below folder, as sorted paths relative to it."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            if name.startswith(NOT_MESSAGES):
                continue
            found.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    return sorted(found)


def words(text, shortest=4):
    """The distinct words of text with at least `shortest` letters, case-folded."""
    return {w.casefold() for w in WORD.findall(text) if len(w) >= shortest and "\ufffd" not in w}


def read_message(path):
    """The message parsed from its bytes. message_from_binary_file() reads
    through a text wrapper in universal-newline mode, which turns every
    CR LF and lone CR into LF before parsing, so a 7bit, 8bit or binary
    part would lose its CR bytes; message_from_bytes() is the same parser
    without that step, and keeps each part's bytes as the file holds them."""
    with open(path, "rb") as f:
        return email.message_from_bytes(f.read(), policy=email.policy.default)


def body_part(message):
    """The part Python's email package shows as the body, or None."""
    return message.get_body(preferencelist=("plain", "html"))


def part_text(part):
    """A text part's content as Python decodes it. get_content() raises
    LookupError for a charset Python does not know; such a part is read as
    Python reads a part without a charset, as ASCII with replacement
    characters, so only its ASCII words count."""
    try:
        return part.get_content()
    except LookupError:
        return (part.get_payload(decode=True) or b"").decode("ascii", "replace")


class HtmlText(html.parser.HTMLParser):
    """Splits an HTML document into the text a reader shows (character
    references decoded), the text inside <script> and <style> elements, and
    the rest of the markup (tag names, attribute names and values,
    comments, declarations). The shown text is kept in pieces as the
    parser meets them; a block element or a line break adds a line end
    between them, so words split by inline markup (fi<span>le</span>) stay
    whole when the pieces are joined with nothing between."""

    HIDDEN = ("script", "style")
    BREAKS = frozenset(("p", "div", "br", "li", "tr", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6",
                        "blockquote", "pre", "table", "hr", "section", "article", "header", "footer",
                        "title", "ul", "ol", "dl", "dt", "dd", "body", "head", "html"))

    def __init__(self, document):
        super().__init__(convert_charrefs=True)
        self.shown, self.hidden, self.markup = [], [], []
        self._open_hidden = None
        self.feed(document)
        self.close()

    def handle_starttag(self, tag, attrs):
        self._break(tag)
        self.markup.append(tag)
        self.markup.extend(f"{name} {value or ''}" for name, value in attrs)
        if tag in self.HIDDEN:
            self._open_hidden = tag

    def handle_startendtag(self, tag, attrs):
        self._break(tag)
        self.markup.append(tag)
        self.markup.extend(f"{name} {value or ''}" for name, value in attrs)

    def handle_endtag(self, tag):
        self._break(tag)
        self.markup.append(tag)
        if tag == self._open_hidden:
            self._open_hidden = None

    def _break(self, tag):
        if tag in self.BREAKS:
            self.shown.append("\n")

    def handle_data(self, data):
        (self.hidden if self._open_hidden else self.shown).append(data)

    def handle_comment(self, data):
        self.markup.append(data)

    def handle_decl(self, decl):
        self.markup.append(decl)

    def handle_pi(self, data):
        self.markup.append(data)

    def unknown_decl(self, data):
        self.markup.append(data)


def body_words(part):
    """The words of a body part: of a text/html part those of the text a
    reader shows (not of its markup, scripts or styles), of any other its
    whole decoded text."""
    text = part_text(part)
    if part.get_content_type() == "text/html":
        text = "".join(HtmlText(text).shown)
    return words(text)


class Emlhost:
    """Runs emlhost with fixed extra arguments before the subcommand."""

    def __init__(self, program, extra_arguments):
        self.program = str(program)
        self.extra = shlex.split(extra_arguments or "")

    def run(self, *arguments):
        """(exit status, stdout bytes, stderr text); status None when the run
        timed out."""
        command = [self.program, *self.extra, *arguments]
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=EMLHOST_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            return None, b"", f"timed out after {EMLHOST_TIMEOUT_SECONDS} s"
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace").strip()

    def text(self, path):
        """The message's body as `emlhost text` renders it (no header block),
        and the failure in words or None."""
        status, out, err = self.run("text", "--no-progress", "--no-headers", str(path))
        failure = None if status == 0 else (err or f"exit status {status}")
        return out.decode("utf-8", "replace"), failure


def option_parser(description):
    """The options both oracles take, besides their own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("corpus", nargs="?", default=str(DEFAULT_CORPUS),
                        help=f"folder of messages (default: {DEFAULT_CORPUS})")
    parser.add_argument("--emlhost", default=str(DEFAULT_EMLHOST), help="emlhost program to measure")
    parser.add_argument("--emlhost-args", default="", metavar="ARGS",
                        help="extra emlhost arguments before the subcommand, e.g. --flat")
    parser.add_argument("--json", action="store_true", help="print the summary as one JSON document")
    parser.add_argument("--check", action="store_true", help="exit 1 unless every threshold holds")
    parser.add_argument("--verbose", action="store_true", help="show each miss with its reason")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="messages measured in parallel")
    return parser


def parse_options(parser):
    # The value of --emlhost-args starts with "-" (--flat), which argparse
    # would take for an option of its own: join it to its option first.
    arguments = sys.argv[1:]
    if "--emlhost-args" in arguments[:-1]:
        at = arguments.index("--emlhost-args")
        arguments[at:at + 2] = [f"--emlhost-args={arguments[at + 1]}"]
    options = parser.parse_args(arguments)
    if not os.path.isdir(options.corpus):
        parser.error(f"no corpus folder {options.corpus}")
    if not os.access(options.emlhost, os.X_OK):
        parser.error(f"no emlhost program at {options.emlhost} (build it, or give --emlhost)")
    options.jobs = max(1, options.jobs)
    return options


def measure_all(measure, corpus, jobs):
    """measure(path, relative path) for every message, in corpus order; the
    records that are not None."""
    messages = corpus_messages(corpus)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        records = pool.map(lambda relative: measure(Path(corpus) / relative, relative), messages)
        return [record for record in records if record is not None]


def run_oracle(description, measure, summarize, message_line, miss_lines, print_totals, setup_error=None):
    """An oracle's command line. measure(emlhost, path, relative) gives a
    message's record (None: not measured), summarize(records) the totals
    with "thresholds_hold", message_line(record) its line of the report,
    miss_lines(record) its misses for --verbose, print_totals(summary) the
    totals' lines; setup_error() says what the machine lacks, if anything."""
    options = parse_options(option_parser(description))
    if setup_error and setup_error():
        sys.exit(setup_error())
    emlhost = Emlhost(options.emlhost, options.emlhost_args)
    records = measure_all(lambda path, relative: measure(emlhost, path, relative), options.corpus, options.jobs)
    summary = summarize(records)
    if options.json:
        print_json({"summary": summary, "messages": records})
    else:
        for record in records:
            print(message_line(record))
            if options.verbose:
                for line in miss_lines(record):
                    print(f"    {line}")
        print()
        print_totals(summary)
    if options.check and not summary["thresholds_hold"]:
        sys.exit(1)


def share(part, whole):
    return part / whole if whole else 1.0


def print_json(document):
    json.dump(document, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")
