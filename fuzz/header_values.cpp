// header_values.cpp - fuzz target for header values with encoded words and
// folding: a message that is (almost) only a header block, whose Subject:
// and To: values come from the input, rendered at two buffer sizes (the
// merged token streams must agree), read back as metadata by default and
// by name, and named through the message item.
//
// Input: a message as it stands (cut after its header block), or
//   0xff, layout, buffer size (2 bytes, little-endian; its top bit opens the
//   message in the tree view), then the Subject: value, a 0xff byte, and
//   the To: value. A message as it stands is put through both views.
// Layout bits: 0-1 line end (CR LF, LF, CR), 2 a Content-Type line with a
// charset, 3 an empty line and a body line, 4 To: before Subject:, 5 the
// root item, 6 a Date: line, 7 a second Subject: line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "fuzz_input.h"
#include "support/robust_session.h"

namespace {

struct Plan {
    std::string message;
    uint32_t bufferSize = EML_MIN_TEXT_BUFFER;
    uint32_t openFlags = 0;
    bool bothViews = false;  // run as the flags say, then in the tree view too
};

// The message up to and including the first empty line, whatever its line ends.
std::string headerBlockOf(std::string_view message) {
    size_t cut = message.size();
    for (std::string_view end : {"\r\n\r\n", "\n\n", "\r\r"}) {
        const size_t at = message.find(end);
        if (at != std::string_view::npos) cut = std::min(cut, at + end.size());
    }
    return std::string(message.substr(0, cut));
}

Plan readPlan(const uint8_t *data, size_t size) {
    fuzzinput::Reader in(data, size);
    Plan plan;
    if (!in.hasControl()) {
        plan.message = headerBlockOf(in.rest());
        plan.bufferSize = EML_MIN_TEXT_BUFFER + static_cast<uint32_t>(size % 200);
        plan.bothViews = true;
        return plan;
    }
    in.byte();
    const uint8_t layout = in.byte();
    const uint16_t sizeWord = in.word();
    plan.bufferSize = EML_MIN_TEXT_BUFFER + (sizeWord & 0x0fffu);
    plan.openFlags = ((layout & 32u) ? OPEN_ROOT_ITEM : 0u) | ((sizeWord & 0x8000u) ? OPEN_MIME_TREE : 0u);
    const std::string_view values = in.rest();
    const size_t split = values.find('\xff');
    const std::string_view subject = values.substr(0, split);
    const std::string_view to = split == std::string_view::npos ? std::string_view() : values.substr(split + 1);
    static const char *const eols[] = {"\r\n", "\n", "\r", "\r\n"};
    const std::string eol = eols[layout & 3u];
    const std::string subjectLine = "Subject:" + std::string(subject) + eol;
    const std::string toLine = "To:" + std::string(to) + eol;
    std::string &m = plan.message;
    m = "From: =?utf-8?Q?Ann_B=C3=A9?= <ann@example.org>" + eol;
    if (layout & 64u) m += "Date: Mon, 12 Jan 2005 10:20:30 +0100" + eol;
    m += (layout & 16u) ? toLine + subjectLine : subjectLine + toLine;
    if (layout & 4u) m += "Content-Type: text/plain;" + eol + "\tcharset=\"iso-8859-2\"" + eol;
    if (layout & 128u) m += subjectLine;
    if (layout & 8u) m += eol + "Body" + eol;
    return plan;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const emlhost::Plugin &plugin = emlhost::defaultPlugin();
    if (!plugin.ok()) {
        std::fprintf(stderr, "cannot load the plug-in %s: %s\n", plugin.path().c_str(), plugin.error().c_str());
        std::abort();
    }
    return 0;
}

static void runPlan(const Plan &plan, uint32_t extraFlags) {
    robust::Findings findings(true);
    robust::SessionOptions options;
    options.openFlags = plan.openFlags | extraFlags;
    options.keepTranscript = false;
    robust::Session session(emlhost::defaultPlugin(), plan.message, options, findings);
    if (!session.open()) return;
    session.renderEx(plan.bufferSize, 0);
    session.renderEx(65536, 0);  // compared with the first by the session
    session.metadata(session.messageItem(), {});
    session.metadata(session.messageItem(), {{"Subject", 1}, {"to:", 1}, {"SUBJECT", 1}, {"Sent", 1}});
    session.itemInfo(session.messageItem());
    session.renderEx(plan.bufferSize, OPT_NO_HEADERS);
    session.close();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Plan plan = readPlan(data, size);
    runPlan(plan, 0);
    if (plan.bothViews) runPlan(plan, OPEN_MIME_TREE);
    return 0;
}
