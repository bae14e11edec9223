// console.cpp - writing to standard output, reporting errors.
#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "commands.h"
#include "utf8.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace emlhost::tool {

void StdoutSink::write(std::string_view bytes) { writeStdout(bytes); }
bool StdoutSink::failed() const { return standardOutputFailed(); }
bool TerminalSink::failed() const { return standardOutputFailed(); }
bool RawTerminalSink::failed() const { return standardOutputFailed(); }

void TerminalSink::write(std::string_view bytes) { writeStdout(forTerminal(bytes, true)); }

void RawTerminalSink::write(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    filter_.feed(bytes, out);
    writeStdout(out);
}

void RawTerminalSink::finish() {
    std::string out;
    filter_.finish(out);
    writeStdout(out);
}

bool standardOutputIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

namespace {

void reportStdoutError(int code) { reportError("standard output", std::strerror(code != 0 ? code : EIO)); }

}  // namespace

// The stream's error flag is the record: the first failure is said at
// once, with the system's words, and later writes are dropped.
void writeStdout(std::string_view bytes) {
    if (bytes.empty() || std::ferror(stdout)) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) reportStdoutError(errno);
}

void writeStdoutForTerminal(std::string_view text) {
    constexpr size_t kPiece = size_t{1} << 16;
    std::string piece;
    while (!text.empty()) {
        size_t cut = utf8CutPoint(text, kPiece);
        if (cut == 0) cut = std::min(text.size(), kPiece);  // no character boundary near: ill-formed bytes
        piece.clear();
        appendForTerminal(text.substr(0, cut), false, piece);
        writeStdout(piece);
        text.remove_prefix(cut);
    }
}

bool standardOutputFailed() { return std::ferror(stdout) != 0; }

bool finishStdout() {
    if (std::ferror(stdout)) return false;
    errno = 0;
    if (std::fflush(stdout) == 0) return true;
    reportStdoutError(errno);
    return false;
}

void reportError(const std::string &subject, const std::string &message) { reportLine(subject + ": " + message); }

// Errors name files and quote what came from messages: every line goes
// through the terminal filter, whatever standard error is. What went to
// standard output so far comes first; if that fails, it is said after.
void reportLine(const std::string &text) {
    errno = 0;
    const bool flushFailed = !std::ferror(stdout) && std::fflush(stdout) != 0;
    const int code = errno;
    const std::string line = "emlhost: " + forTerminal(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (flushFailed) reportStdoutError(code);
}

std::string countSkipped(const std::vector<SkippedFile> &skipped) {
    std::map<SkipReason, size_t> counts;
    for (const SkippedFile &file : skipped) ++counts[file.reason];
    std::string text;
    for (const auto &[reason, count] : counts) {
        if (!text.empty()) text += ", ";
        text += std::string(skipReasonCounted(reason)) + ": " + std::to_string(count);
    }
    return text;
}

void reportSkipped(const std::vector<SkippedFile> &skipped, bool verbose) {
    if (skipped.empty()) return;
    if (!verbose) {
        reportLine("skipped " + std::to_string(skipped.size()) + (skipped.size() == 1 ? " file" : " files") + " (" +
                   countSkipped(skipped) + "; -v names them)");
        return;
    }
    for (const SkippedFile &file : skipped) reportLine("skipped " + file.path + ": " + skipReasonText(file.reason));
}

}  // namespace emlhost::tool
