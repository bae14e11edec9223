// render_test.cpp - the get-text slots as a host sees them: the prologue,
// the header block's labels and priority rules, encoded words, the body
// of plain and MIME messages, resumption across calls, buffer sizes,
// options, the state rules between calls, and allocation failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/loaded_plugin.h"
#include "support/token_text.h"

using namespace emlhost;
using emltest::compact;
using emltest::mergedDump;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

std::unique_ptr<Message> open(const std::string &bytes, uint32_t flags = 0) {
    auto message = std::make_unique<Message>(plugin(), InputStream::fromBytes(bytes), flags);
    EXPECT_TRUE(message->ok()) << "open status " << message->status();
    return message;
}

// The whole rendering in compact notation (prologue left out).
std::string rendered(const std::string &bytes, uint32_t bufferSize = 65536, uint32_t options = 0) {
    auto message = open(bytes);
    if (!message->ok()) return "NOT OPENED";
    TextResult result = message->renderText(bufferSize, options);
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(result.guardIntact);
    return compact(result.tokens);
}

std::string base64(const std::string &bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
        if (out.size() % 78 == 76) out += "\r\n";
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += std::string{kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += std::string{kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Every call of a rendering hands out whole tokens.
void expectWholeTokensPerCall(const TextResult &result) {
    size_t offset = 0;
    std::vector<Token> tokens;
    for (size_t call = 0; call < result.callLengths.size(); ++call) {
        ASSERT_TRUE(parseTokens(std::string_view(result.tokens).substr(offset, result.callLengths[call]), tokens))
            << "call " << call;
        offset += result.callLengths[call];
    }
}

std::string join(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines) out += line + "\r\n";
    return out;
}

// A multipart/mixed message: a text part, then an attachment.
const std::string kMixed = join({
    "From: a@example.org",
    "Subject: mixed",
    "Content-Type: multipart/mixed; boundary=\"XX\"",
    "",
    "preamble",
    "--XX",
    "Content-Type: text/plain; charset=iso-8859-2",
    "",
    "Body text.",
    "Second line.",
    "--XX",
    "Content-Type: application/octet-stream; name=\"a.bin\"",
    "Content-Transfer-Encoding: base64",
    "",
    "AAEC",
    "--XX--",
});

const std::string kAlternative = join({
    "Subject: alt",
    "Content-Type: multipart/alternative; boundary=\"AA\"",
    "",
    "--AA",
    "Content-Type: text/plain",
    "",
    "Plain version.",
    "--AA",
    "Content-Type: text/html",
    "",
    "<p>HTML version.</p>",
    "--AA--",
});

const std::string kAlternativeInMixed = join({
    "Subject: nested",
    "Content-Type: multipart/mixed; boundary=\"OUT\"",
    "",
    "--OUT",
    "Content-Type: multipart/alternative; boundary=\"IN\"",
    "",
    "--IN",
    "Content-Type: text/plain",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "Inner plain=",
    " text.",
    "--IN",
    "Content-Type: text/html",
    "",
    "<p>Inner HTML</p>",
    "--IN--",
    "--OUT",
    "Content-Type: application/pdf; name=\"x.pdf\"",
    "",
    "PDF",
    "--OUT--",
});

const std::string kAttachmentFirst = join({
    "Subject: attachment first",
    "Content-Type: multipart/mixed; boundary=\"B\"",
    "",
    "--B",
    "Content-Type: application/pdf; name=\"x.pdf\"",
    "",
    "PDF bytes",
    "--B",
    "Content-Type: text/plain",
    "",
    "Late text.",
    "--B--",
});

}  // namespace

// ---- Token layouts ------------------------------------------------------------

TEST(RenderTokens, PrologueLabelAndTextBytes) {
    // Where the prologue's tokens start.
    constexpr size_t kPageLayoutAt = EML_TOK_DOC_START_SIZE;
    constexpr size_t kTabStopsAt = kPageLayoutAt + EML_TOK_PAGE_LAYOUT_SIZE;
    constexpr size_t kParaFormatAt = kTabStopsAt + EML_TOK_TAB_STOPS_SIZE +
                                     EML_TOK_TAB_STOP_SIZE * EML_PROLOGUE_TAB_STOPS;
    constexpr size_t kLabelAt = EML_PROLOGUE_SIZE;
    auto message = open("To: A\r\n\r\n");
    TextResult result = message->renderText();
    ASSERT_EQ(result.status, STATUS_OK);
    const std::string &t = result.tokens;
    ASSERT_GE(t.size(), kLabelAt + 42u + 11u + 5u);
    EXPECT_EQ(t.substr(0, EML_PROLOGUE_SIZE), emltest::prologueBytes(EML_CHARSET_DEFAULT));
    // Spot checks of the layout, byte for byte.
    EXPECT_EQ(t.substr(kPageLayoutAt + 1, 4), std::string("\x26\0\0\0", 4));                  // page layout length 38
    EXPECT_EQ(t.substr(kPageLayoutAt + 5, 1), "\x02");                                        // its leading byte
    EXPECT_EQ(t.substr(kTabStopsAt + 5 + 4 + 8 * 5 + 1, 4), std::string("\x00\x28\0\0", 4));  // last tab stop 10240
    EXPECT_EQ(t.substr(kParaFormatAt + 13, 4), std::string("\x60\xfa\xff\xff", 4));           // -1440
    const std::string label("\x04\x09\0\0\0\x01\x80\0\0"
                            "\x00\x0c\0\0\0\x03\0\0\0To:"
                            "\x04\x09\0\0\0\x01\0\0\0"
                            "\x03\x06\0\0\0\0"
                            "\x03\x06\0\0\0\0",
                            42);
    EXPECT_EQ(t.substr(kLabelAt, 42), label);
    EXPECT_EQ(t.substr(kLabelAt + 42, 11), std::string("\x00\x0b\0\0\0\x02\0\0\0 A", 11));
    EXPECT_EQ(t.substr(kLabelAt + 42 + 11, 5), std::string("\x0d\x05\0\0\0", 5));
    EXPECT_EQ(t.find('\x0b', kLabelAt + 42 + 11), std::string::npos);
}

TEST(RenderTokens, PrologueAndBodyCarryTheMessageCharset) {
    struct Case {
        const char *contentType;
        int prologue;
        const char *bodySwitch;
    } cases[] = {
        {"text/plain", EML_CHARSET_DEFAULT, "[cs 7]"},
        {"text/plain; charset=utf-8", EML_CHARSET_UTF_8, "[cs 53]"},
        {"text/plain; charset=\"iso-8859-2\"", EML_CHARSET_WINDOWS_1250, "[cs 5]"},
        // Other names of listed charsets, or of a superset of one.
        {"text/plain; charset=euc-kr", EML_CHARSET_KS_C_5601, "[cs 4]"},
        {"text/plain; charset=GBK", EML_CHARSET_GB2312, "[cs 2]"},
        // A name the table does not know: the prologue and body use the default.
        {"text/plain; charset=koi8-r", EML_CHARSET_DEFAULT, "[cs 7]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType);
        auto message = open(std::string("Content-Type: ") + c.contentType + "\r\n\r\nx\r\n");
        TextResult result = message->renderText();
        EXPECT_EQ(result.tokens.substr(0, EML_PROLOGUE_SIZE), emltest::prologueBytes(c.prologue));
        EXPECT_EQ(compact(result.tokens), std::string(c.bodySwitch) + "[p]x[p]");
    }
}

// ---- Header block -------------------------------------------------------------

TEST(RenderHeaderBlock, LabelsAndPriorityRules) {
    struct Case {
        std::vector<std::string> header;
        const char *expected;
    } cases[] = {
        {{"To: Ann"}, "[b]To:[/b][t][t] Ann[p]"},
        {{"FROM: Bea"}, "[b]From:[/b][t][t] Bea[p]"},
        {{"cc: Cy"}, "[b]Cc:[/b][t][t] Cy[p]"},
        {{"Bcc: Di"}, "[b]Bcc:[/b][t][t] Di[p]"},
        {{"SUBJECT: Hello"}, "[b]Subject:[/b][t][t] Hello[p]"},
        {{"Date: Mon, 12 Jan 2005"}, "[b]Date:[/b][t][t] Mon, 12 Jan 2005[p]"},
        {{"Subject:tight"}, "[b]Subject:[/b][t][t]tight[p]"},
        {{"To:"}, "[b]To:[/b][t][t][p]"},
        {{"Priority: 3"}, "[b]Priority:[/b][t][t] 3[p]"},
        {{"X-MSMail-Priority: High"}, "[b]Priority:[/b][t][t] High[p]"},
        {{"X-MSMail-Priority: High", "Priority: urgent"}, "[b]Priority:[/b][t][t] High[p]"},
        {{"Priority: urgent", "X-MSMail-Priority: High"}, "[b]Priority:[/b][t][t] urgent[p]"},
        {{"To: a", "Subject: s", "To: b"}, "[b]To:[/b][t][t] a[p][b]Subject:[/b][t][t] s[p][b]To:[/b][t][t] b[p]"},
        // Labels count only at the start of a line.
        {{"Reply-To: r", "X-Priority: 1", "Resent-From: z", "Message-ID: <m>"}, ""},
        {{"Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "MIME-Version: 1.0"}, ""},
        // A first line that is empty is examined like a header line.
        {{"", "To: after"}, "[b]To:[/b][t][t] after[p]"},
    };
    for (const Case &c : cases) {
        std::string bytes = join(c.header) + "\r\nbody\r\n";
        SCOPED_TRACE(bytes);
        EXPECT_EQ(rendered(bytes), std::string(c.expected) + "[cs 7][p]body[p]");
    }
}

TEST(RenderHeaderBlock, TakesContentTypeCharsetAndEncodingFromTheTopHeader) {
    // The charset on a folded continuation line; after a Content-Type
    // without parameters the next line is a field of its own (LF line ends).
    EXPECT_EQ(rendered("Content-Type: text/plain;\r\n\tcharset=\"iso-8859-2\"\r\nSubject: s\r\n\r\nx\r\n"),
              "[b]Subject:[/b][t][t] s[p][cs 5][p]x[p]");
    EXPECT_EQ(rendered("Content-Type: text/plain\nSubject: next\n\nx\n"), "[b]Subject:[/b][t][t] next[p][cs 7][p]x[p]");
    EXPECT_EQ(rendered("Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVsbG8=\n"), "[cs 7]Hello");
    EXPECT_EQ(rendered("Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db=\r\nc_d\r\n"), "[cs 7][p]a=bc_d[p]");
    // Charset=... with a capital C is not a charset parameter.
    EXPECT_EQ(rendered("Content-Type: text/plain; Charset=utf-8\r\n\r\nx\r\n"), "[cs 7][p]x[p]");
}

// ---- Encoded words --------------------------------------------------------------

TEST(RenderEncodedWords, ValuesAsTokens) {
    struct Case {
        const char *value;  // after "Subject:"
        const char *expected;
    } cases[] = {
        {" =?iso-8859-1?Q?Caf=E9?=", " Caf\\xe9"},
        {"=?utf-8?B?SGVsbG8=?=", "[cs 53]Hello[cs 7]"},
        {" =?UTF-8?b?SGVsbG8=?= there", " [cs 53]Hello[cs 7] there"},
        {" =?iso-8859-2?Q?a?= =?iso-8859-2?Q?b?=", " [cs 5]a[cs 7][cs 5]b[cs 7]"},
        {" =?iso-8859-2?Q?a?=   =?utf-8?Q?b?= c", " [cs 5]a[cs 7][cs 53]b[cs 7] c"},
        {" =?utf-8?Q?a_b=20c?=", " [cs 53]a b c[cs 7]"},
        {" =?utf-8?X?abc?=", " [cs 53]abc[cs 7]"},
        {" =?koi8-r?Q?x?= y", " x y"},
        {" =?euc-kr?B?yLjAxw==?= =?gbk?B?u+HS6Q==?=",
         " [cs 4]\\xc8\\xb8\\xc0\\xc7[cs 7][cs 2]\\xbb\\xe1\\xd2\\xe9[cs 7]"},
        {" =?utf-8?Q?no_closer", " [cs 53]no closer[cs 7]"},
        {" =?utf-8?B?YQ0KYg==?=", " [cs 53]a[p]b[cs 7]"},
        {" =?utf-8?B?"
         "?=",
         " [cs 53][cs 7]"},
        // "=?" that starts no word: the empty charset name maps to 1.
        {" x =?", " x [cs 1][cs 7]"},
        // Unfolding drops the line break and keeps the blanks after it,
        // except between two encoded words.
        {" Hello\r\n\tWorld", " Hello\\x09World"},
        {" Hello\r\n  \t World", " Hello  \\x09 World"},
        {" =?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", " [cs 53]a[cs 7][cs 53]b[cs 7]"},
        {" =?utf-8?Q?a?=\r\n\t \t=?utf-8?Q?b?=", " [cs 53]a[cs 7][cs 53]b[cs 7]"},
        {" =?utf-8?Q?a?=\r\n b", " [cs 53]a[cs 7] b"},
        {" a\r\n =?utf-8?Q?b?=", " a [cs 53]b[cs 7]"},
        {" =?utf-8?Q?open\r\n rest", " [cs 53]open[cs 7] rest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        std::string bytes = std::string("Subject:") + c.value + "\r\n\r\n";
        EXPECT_EQ(rendered(bytes), std::string("[b]Subject:[/b][t][t]") + c.expected + "[p][cs 7][p]");
    }
}

// Folded Subject:, To: and Received: values read alike in the rendering,
// the metadata and the message name, with either line end: the blanks
// after each fold stay, except between two encoded words.
TEST(RenderEncodedWords, FoldedValuesKeepTheirBlanksEverywhere) {
    for (const char *eol : {"\r\n", "\n"}) {
        SCOPED_TRACE(std::string(eol).size() == 2 ? "CR LF" : "LF");
        const std::string lines[] = {
            "Received: from mx.example.org ([127.0.0.1])",
            "\tby relay.example.org; Mon, 12 Jan 2005 10:20:30 +0100",
            "To: Die Hasen und",
            " die Fr=?iso-8859-1?Q?=F6?=sche <f@example.org>",
            "Subject: =?utf-8?Q?Ha?=",
            "  =?utf-8?Q?se?=",
            "\tund",
            " so",
            "",
            "Body.",
        };
        std::string bytes;
        for (const std::string &line : lines) bytes += line + eol;
        EXPECT_EQ(rendered(bytes),
                  "[b]To:[/b][t][t] Die Hasen und die Fr\\xf6sche <f@example.org>[p]"
                  "[b]Subject:[/b][t][t] [cs 53]Ha[cs 7][cs 53]se[cs 7]\\x09und so[p]"
                  "[cs 7][p]Body.[p]");
        auto message = open(bytes);
        const std::vector<MetadataField> fields = message->metadata({"Received", "To", "Subject"});
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_EQ(fields[0].value,
                  " from mx.example.org ([127.0.0.1])\tby relay.example.org; Mon, 12 Jan 2005 10:20:30 +0100");
        EXPECT_EQ(fields[1].value, " Die Hasen und die Fr\xf6sche <f@example.org>");
        EXPECT_EQ(fields[2].value, " Hase\tund so");
        Request request;
        EXPECT_EQ(message->itemInfo(0, request).name, "Haseund .mail");
    }
}

TEST(RenderEncodedWords, SecondRenderingDecodesAgain) {
    auto message = open("Subject: =?utf-8?B?SGVsbG8=?=\r\n\r\nbody\r\n");
    TextResult first = message->renderText();
    TextResult second = message->renderText(65536, OPT_RESTART);
    EXPECT_EQ(compact(first.tokens), "[b]Subject:[/b][t][t] [cs 53]Hello[cs 7][p][cs 7][p]body[p]");
    EXPECT_EQ(first.tokens, second.tokens);
}

// ---- Body -------------------------------------------------------------------------

TEST(RenderBody, PlainAndMimeMessages) {
    struct Case {
        const char *name;
        std::string bytes;
        const char *expected;
    } cases[] = {
        {"no sections", "Subject: s\r\n\r\nline 1\r\n\tline 2\r\n", "[b]Subject:[/b][t][t] s[p][cs 7][p]line 1[p][t]line 2[p]"},
        {"LF line ends", "Subject: s\n\nline 1\nline 2", "[b]Subject:[/b][t][t] s[p][cs 7][p]line 1[p]line 2"},
        {"mixed", kMixed, "[b]From:[/b][t][t] a@example.org[p][b]Subject:[/b][t][t] mixed[p][cs 5]Body text.[p]Second line."},
        {"alternative", kAlternative, "[b]Subject:[/b][t][t] alt[p][cs 7]Plain version."},
        {"alternative in mixed", kAlternativeInMixed, "[b]Subject:[/b][t][t] nested[p][cs 7]Inner plain text."},
        {"attachment first", kAttachmentFirst, "[b]Subject:[/b][t][t] attachment first[p][cs 7]"},
        {"base64 body", "Content-Transfer-Encoding: base64\r\n\r\n" + base64("Hello world\r\nsecond\tline") + "\r\n",
         "[cs 7]Hello world[p]second[t]line"},
        {"quoted-printable body", "Content-Transfer-Encoding: Quoted-Printable\r\n\r\nCaf=E9 =3D ok=\r\n!\r\n",
         "[cs 7][p]Caf\\xe9 = ok![p]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rendered(c.bytes), c.expected);
    }
}

// The message's line end is its first line's: an LF message with a CR LF
// line or a lone CR in its first block (mail stores write such files)
// keeps its header fields, body and attachment.
TEST(RenderBody, TheFirstLineEndIsTheMessagesLineEnd) {
    const std::string lf =
        "From: a@example.org\n"
        "X-Store: LINE\n"
        "Subject: kept\n"
        "Date: Mon, 12 Jan 2005 10:20:30 +0100\n"
        "Content-Type: multipart/mixed; boundary=\"XX\"\n\n"
        "--XX\nContent-Type: text/plain\n\nBody text.\n"
        "--XX\nContent-Type: application/octet-stream; name=\"a.bin\"\n"
        "Content-Transfer-Encoding: base64\n\nAAEC\n--XX--\n";
    for (const char *storeLine : {"id 12\r", "id\r12"}) {
        SCOPED_TRACE(storeLine);
        std::string bytes = lf;
        bytes.replace(bytes.find("LINE"), 4, storeLine);
        EXPECT_EQ(rendered(bytes),
                  "[b]From:[/b][t][t] a@example.org[p][b]Subject:[/b][t][t] kept[p]"
                  "[b]Date:[/b][t][t] Mon, 12 Jan 2005 10:20:30 +0100[p][cs 7]Body text.");
        auto message = open(bytes);
        const std::vector<MetadataField> fields = message->metadata({"Subject", "Date"});
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0].value, " kept");
        EXPECT_EQ(fields[1].value, " Mon, 12 Jan 2005 10:20:30 +0100");
        ASSERT_EQ(message->subfileCount(), 1);
        Request request;
        EXPECT_EQ(message->itemInfo(1, request).name, "a.bin");
        OutputStream output;
        EXPECT_EQ(message->extract(1, output), STATUS_OK);
        EXPECT_EQ(output.bytes(), std::string("\x00\x01\x02", 3));
    }
}

// The body ends before the line end that precedes the next delimiter, as
// written there: a text part whose lines end otherwise than the message's
// loses no byte and gains no line end.
TEST(RenderBody, TheBodyEndsBeforeTheLineEndWrittenBeforeTheDelimiter) {
    const struct {
        std::string eol;
        std::string body;
    } cases[] = {
        {"\r\n", "Body text.\nLast\n"},
        {"\n", "Body text.\r\nLast\r\n"},
        {"\r\n", "Body text.\r\nLast\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(emltest::compact(c.body));
        const std::string &e = c.eol;
        const std::string bytes = "Subject: s" + e + "Content-Type: multipart/mixed; boundary=\"XX\"" + e + e + "--XX" +
                                  e + "Content-Type: text/plain" + e + e + c.body + "--XX" + e +
                                  "Content-Type: application/octet-stream; name=\"a.bin\"" + e + e + "AAEC" + e +
                                  "--XX--" + e;
        EXPECT_EQ(rendered(bytes), "[b]Subject:[/b][t][t] s[p][cs 7]Body text.[p]Last");
    }
}

TEST(RenderBody, AttachmentFirstEndsInTheFirstCall) {
    auto message = open(kAttachmentFirst);
    TextResult result = message->renderText();
    ASSERT_EQ(result.percents.size(), 1u);
    EXPECT_EQ(result.percents[0], 100);
    // The body was empty, so the next call renders the message again.
    TextResult again = message->renderText();
    EXPECT_EQ(again.tokens, result.tokens);
}

TEST(RenderBody, EncodedBodiesLargerThanTheBuffer) {
    std::string text;
    for (int line = 0; line < 400; ++line) text += "line " + std::to_string(line) + " of the encoded body\r\n";
    std::string qp;
    for (int line = 0; line < 400; ++line) qp += "line " + std::to_string(line) + " of the=\r\n encoded body\r\n";
    std::string expected = "[cs 7]";
    for (int line = 0; line < 400; ++line) expected += "line " + std::to_string(line) + " of the encoded body[p]";
    const std::string bodies[] = {
        "Content-Transfer-Encoding: base64\r\n\r\n" + base64(text) + "\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qp,
    };
    for (const std::string &bytes : bodies) {
        std::string reference;
        for (uint32_t size : {65536u, EML_MIN_TEXT_BUFFER, 97u, 1000u, 4096u}) {
            SCOPED_TRACE(size);
            auto message = open(bytes);
            TextResult result = message->renderText(size);
            ASSERT_TRUE(result.complete);
            ASSERT_TRUE(result.guardIntact);
            expectWholeTokensPerCall(result);
            // The quoted-printable body starts with the header's empty line.
            std::string body = compact(result.tokens);
            if (body.rfind("[cs 7][p]", 0) == 0) body.erase(6, 3);
            EXPECT_EQ(body, expected);
            for (size_t i = 1; i < result.percents.size(); ++i) EXPECT_GE(result.percents[i], result.percents[i - 1]);
            if (size < 1000) EXPECT_GT(result.percents.size(), 20u);
            if (reference.empty()) reference = mergedDump(result.tokens);
            EXPECT_EQ(mergedDump(result.tokens), reference);
        }
    }
}

// The quoted-printable rules, byte by byte: soft line breaks after "=" (LF
// or CR LF) vanish, "=" and CR drops both and reads on from the byte after
// the CR, any other "=" takes the two bytes after it as hex digits (a
// non-digit counts as 0x7f, the end of the text as well) and a decoded CR
// is dropped.
std::string decodeQuotedPrintableReference(const std::string &in) {
    auto hex = [](int c) -> unsigned {
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
        return 0x7f;
    };
    auto at = [&in](size_t i) { return i < in.size() ? static_cast<int>(static_cast<unsigned char>(in[i])) : -1; };
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i++];
        if (c != '=') {
            out += c;
            continue;
        }
        const int first = at(i++);
        if (first == '\n') continue;
        if (first == '\r') {
            if (at(i) == '\n') ++i;
            continue;
        }
        const auto byte = static_cast<char>(((hex(first) << 4) | hex(at(i++))) & 0xff);
        if (byte != '\r') out += byte;
    }
    return out;
}

// The compact form of a decoded body: it is emitted from one buffer, so
// CR LF anywhere is one paragraph end.
std::string compactOfDecoded(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "[p]";
        } else if (byte == '\t') {
            out += "[t]";
        } else if (byte == 0) {
        } else if (byte < 0x20 || byte >= 0x7f || byte == '[' || byte == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

TEST(RenderBody, QuotedPrintableSequencesAcrossTheBlockEnd) {
    // Every sequence the decoder treats apart, shifted over the end of the
    // first 4096-byte block of the body and ending the body.
    const std::string tricky =
        "a=3Db=\r\nc=\nd=\rX=G1=0D=0a=09e=\r\r\nf=41=4=\r=3d\r\n_=5F\r\n=\r=\n\r\n\rg=\r\n=\r\n==41=";
    const std::string header = "Content-Transfer-Encoding: quoted-printable\r\n";
    for (size_t filler = 4000; filler <= 4110; ++filler) {
        for (size_t cut : {tricky.size(), size_t{20}, size_t{47}, size_t{54}}) {
            const std::string body = "\r\n" + std::string(filler, 'q') + tricky.substr(0, cut);
            SCOPED_TRACE(std::to_string(filler) + " " + std::to_string(cut));
            ASSERT_EQ(rendered(header + body), "[cs 7]" + compactOfDecoded(decodeQuotedPrintableReference(body)));
        }
    }
}

// ---- Resumption and buffer sizes ------------------------------------------------

TEST(RenderResumption, ARunCutByTheBufferArrivesInPieces) {
    const std::string word(300, 'w');
    auto message = open("Subject: s\r\n\r\n" + word + "\r\n");
    TextResult result = message->renderText(200);
    ASSERT_TRUE(result.complete);
    ASSERT_GE(result.callLengths.size(), 3u);
    // The word is spread over calls as several text tokens that merge back.
    std::vector<Token> tokens;
    ASSERT_TRUE(parseTokens(result.tokens, tokens));
    size_t pieces = 0;
    for (const Token &token : tokens) pieces += token.type == TOK_TEXT && token.payload.find('w') == 0;
    EXPECT_GE(pieces, 2u);
    EXPECT_EQ(compact(result.tokens), "[b]Subject:[/b][t][t] s[p][cs 7][p]" + word + "[p]");
    for (uint32_t length : result.callLengths) EXPECT_LE(length, 200u);
}

// A CR LF body whose first line takes every length from 1 to 130: the
// body's block ends fall at every place of the 64-byte lines after it,
// between a CR and its LF included. A CR LF split between two blocks is
// one line end, so the merged tokens are those of the lines, at every
// buffer size.
TEST(RenderSizes, CrLfSplitBetweenBodyBlocksIsOneLineEnd) {
    std::string lines;
    std::string expectedLines;
    for (int i = 0; i < 200; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(62, static_cast<char>('a' + i % 26));
        lines += line + "\r\n";
        expectedLines += line + "[p]";
    }
    for (size_t first = 1; first <= 130; ++first) {
        SCOPED_TRACE(first);
        const std::string firstLine(first, 'f');
        const std::string bytes = "Subject: s\r\n\r\n" + firstLine + "\r\n" + lines;
        const std::string expected = "[b]Subject:[/b][t][t] s[p][cs 7][p]" + firstLine + "[p]" + expectedLines;
        for (uint32_t size : {EML_MIN_TEXT_BUFFER, 97u, 4096u, 65536u}) {
            ASSERT_EQ(rendered(bytes, size), expected) << "buffer of " << size;
        }
    }
}

TEST(RenderSizes, SmallFixturesGiveTheSameStreamAtEverySize) {
    std::string longHeader = "Subject: a long subject";
    for (int i = 0; i < 120; ++i) longHeader += "\r\n =?utf-8?Q?word_" + std::to_string(i) + "?=";
    const std::string fixtures[] = {
        "To: Ann\r\nSubject: =?utf-8?B?SGVsbG8=?= there\r\nX-MSMail-Priority: High\r\n\r\nHello\tworld\r\nline 2\r\n",
        kMixed,
        kAlternativeInMixed,
        "Content-Transfer-Encoding: base64\r\n\r\n" + base64(std::string(3000, 'b') + "\r\nend") + "\r\n",
        longHeader + "\r\n\r\n" + std::string(2000, 'x') + "\r\n",
    };
    std::vector<uint32_t> sizes;
    for (uint32_t size = EML_MIN_TEXT_BUFFER; size <= 600; ++size) sizes.push_back(size);
    for (uint32_t size = 4090; size <= 4100; ++size) sizes.push_back(size);
    sizes.push_back(8191);
    sizes.push_back(65536);
    // In both views: the tree view renders its own body, as evenly.
    for (uint32_t view : {0u, OPEN_MIME_TREE}) {
        for (const std::string &bytes : fixtures) {
            auto message = open(bytes, view);
            const std::string reference = mergedDump(message->renderText(65536).tokens);
            for (uint32_t size : sizes) {
                TextResult result = message->renderText(size, OPT_RESTART);
                ASSERT_EQ(result.status, STATUS_OK) << size;
                ASSERT_TRUE(result.complete) << size;
                ASSERT_TRUE(result.guardIntact) << size;
                expectWholeTokensPerCall(result);
                ASSERT_EQ(mergedDump(result.tokens), reference) << "view " << view << " buffer size " << size << "\n"
                                                                << bytes.substr(0, 60);
            }
        }
    }
}

TEST(RenderSizes, PercentStaysZeroUntilTheBodyStarts) {
    std::string header;
    for (int i = 0; i < 60; ++i) header += "To: recipient" + std::to_string(i) + "@example.org\r\n";
    auto message = open(header + "\r\n" + std::string(5000, 'y') + "\r\n");
    TextResult result = message->renderText(100);
    ASSERT_TRUE(result.complete);
    // The header block alone needs many 100-byte calls, all at 0.
    size_t headerCalls = 0;
    while (headerCalls < result.percents.size() && result.percents[headerCalls] == 0) ++headerCalls;
    EXPECT_GT(headerCalls, 30u);
    for (size_t i = 1; i < result.percents.size(); ++i) EXPECT_GE(result.percents[i], result.percents[i - 1]);
    EXPECT_EQ(result.percents.back(), 100);

    // A restart while the header block is being handed out begins again.
    std::vector<uint8_t> buffer(100);
    uint32_t length = 0;
    int32_t percent = 0;
    for (int call = 0; call < 3; ++call) {
        ASSERT_EQ(plugin().getTextEx()(message->context(), 0, buffer.data(), &length, &percent, 100,
                                       call ? 0 : OPT_RESTART),
                  STATUS_OK);
        ASSERT_EQ(percent, 0);
    }
    EXPECT_EQ(mergedDump(message->renderText(100, OPT_RESTART).tokens), mergedDump(result.tokens));
}

// ---- Options and the state between calls ------------------------------------------

TEST(RenderOptions, RestartAndNoHeaders) {
    const std::string bytes = "Content-Type: text/plain; charset=utf-8\r\nSubject: s\r\n\r\n" + std::string(3000, 'z') + "\r\n";
    auto message = open(bytes);
    const TextResult whole = message->renderText();

    // Restart in the middle of a rendering: it begins again with the prologue.
    const EmlGetTextExFn getText = plugin().getTextEx();
    std::vector<uint8_t> buffer(200);
    uint32_t length = 0;
    int32_t percent = 0;
    ASSERT_EQ(getText(message->context(), 0, buffer.data(), &length, &percent, 200, OPT_RESTART), STATUS_OK);
    ASSERT_EQ(getText(message->context(), 0, buffer.data(), &length, &percent, 200, 0), STATUS_OK);
    ASSERT_LT(percent, 100);
    TextResult restarted = message->renderText(65536, OPT_RESTART);
    EXPECT_EQ(restarted.tokens, whole.tokens);

    // Without headers: the prologue, then the body's charset switch.
    TextResult bare = message->renderText(65536, OPT_RESTART | OPT_NO_HEADERS);
    EXPECT_EQ(bare.tokens.substr(0, EML_PROLOGUE_SIZE), emltest::prologueBytes(EML_CHARSET_UTF_8));
    EXPECT_EQ(compact(bare.tokens), "[cs 53][p]" + std::string(3000, 'z') + "[p]");
    // The option is read on every call: the next rendering has headers again.
    TextResult headed = message->renderText(65536, OPT_RESTART);
    EXPECT_EQ(headed.tokens, whole.tokens);
}

TEST(RenderState, CallAfterCompletionWritesNothing) {
    auto message = open("Subject: s\r\n\r\nbody\r\n");
    ASSERT_TRUE(message->renderText().complete);
    std::vector<uint8_t> buffer(100, 0xcc);
    uint32_t length = 77;
    int32_t percent = 100;
    EXPECT_EQ(plugin().getTextEx()(message->context(), 0, buffer.data(), &length, &percent, 100, 0), STATUS_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(std::vector<uint8_t>(100, 0xcc), buffer);
}

// Item info (the name pass) and extraction read the message with the block
// reader the rendering uses. After a complete rendering a legacy host that
// calls again with percent 0 gets nothing; an unfinished rendering that an
// extraction interrupts starts over from the prologue at its next call.
TEST(RenderState, OtherPassesBetweenCalls) {
    const std::string encodedBody = join({
        "Subject: b64",
        "Content-Type: text/plain",
        "Content-Transfer-Encoding: base64",
        "",
        base64(std::string(3000, 'x') + "\r\n"),
    });
    for (const std::string &bytes : {encodedBody, kMixed}) {
        auto message = open(bytes);
        ASSERT_TRUE(message->renderText().complete);
        Request request;
        EXPECT_EQ(message->itemInfo(0, request).status, STATUS_OK);
        std::vector<uint8_t> buffer(4096, 0xcc);
        uint32_t length = 77;
        int32_t percent = 0;
        EXPECT_EQ(plugin().getText()(message->context(), buffer.data(), &length, &percent, 4096), STATUS_OK);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(percent, 100);
    }

    std::string longMixed = kMixed;
    longMixed.replace(longMixed.find("Body text."), 10, std::string(3000, 'y'));
    auto message = open(longMixed);
    const std::string whole = mergedDump(message->renderText(65536).tokens);
    std::vector<uint8_t> buffer(200);
    uint32_t length = 0;
    int32_t percent = 0;
    std::string first;
    // Hand out calls until the body has started, then extract.
    for (uint32_t options = OPT_RESTART; percent == 0; options = 0) {
        ASSERT_EQ(plugin().getTextEx()(message->context(), 0, buffer.data(), &length, &percent, 200, options),
                  STATUS_OK);
        first.append(reinterpret_cast<const char *>(buffer.data()), length);
    }
    ASSERT_LT(percent, 100);
    OutputStream output;
    EXPECT_EQ(message->extract(1, output), STATUS_OK);
    TextResult again = message->renderText(200, 0);
    EXPECT_EQ(mergedDump(again.tokens), whole);
}

// A metadata request ends a rendering, finished or not, so the next call
// renders the message again; an extraction ends only an unfinished one.
TEST(RenderState, MetadataEndsEveryRenderingExtractionOnlyAnUnfinishedOne) {
    auto message = open(kMixed);
    const TextResult whole = message->renderText();
    ASSERT_TRUE(whole.complete);
    OutputStream output;
    EXPECT_EQ(message->extract(1, output), STATUS_OK);
    EXPECT_TRUE(message->renderText().tokens.empty());
    message->metadata({});
    const TextResult again = message->renderText();
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(mergedDump(again.tokens), mergedDump(whole.tokens));
}

// Body location switches to an inner alternative boundary, and metadata and
// extraction change the header fields a rendering starts from: every
// rendering of a context starts from what open left, so all are equal.
TEST(RenderState, EveryRenderingEqualsTheFirst) {
    // A part without a Content-Type takes the type the previous pass left.
    const std::string untypedPart = join({
        "Subject: two renderings",
        "Content-Type: multipart/alternative; boundary=\"b\"",
        "",
        "--b",
        "Content-Transfer-Encoding: base64",
        "",
        "SGVsbG8K",
        "--b--",
    });
    for (const std::string &bytes : {untypedPart, kAlternative, kAlternativeInMixed, kMixed, kAttachmentFirst}) {
        auto message = open(bytes);
        const std::string first = mergedDump(message->renderText(65536).tokens);
        EXPECT_EQ(mergedDump(message->renderText(97, OPT_RESTART).tokens), first);
        message->metadata({});
        OutputStream output;
        message->extract(1, output);
        EXPECT_EQ(mergedDump(message->renderText(65536, OPT_RESTART).tokens), first);
    }
}

TEST(RenderState, RefusedCallsWriteNothingAndChangeNothing) {
    const std::string bytes = "Subject: s\r\n\r\n" + std::string(2000, 'q') + "\r\n";
    auto message = open(bytes);
    const std::string reference = mergedDump(message->renderText(65536).tokens);

    // Start a rendering, then make calls that must be refused in the middle.
    const EmlGetTextExFn getTextEx = plugin().getTextEx();
    const EmlGetTextFn getText = plugin().getText();
    std::vector<uint8_t> buffer(300, 0xcc);
    std::string stream;
    uint32_t length = 0;
    int32_t percent = 0;
    ASSERT_EQ(getTextEx(message->context(), 0, buffer.data(), &length, &percent, 300, OPT_RESTART), STATUS_OK);
    stream.append(reinterpret_cast<char *>(buffer.data()), length);

    std::vector<uint8_t> small(60, 0xcc);
    uint32_t smallLength = 4242;
    int32_t smallPercent = 4242;
    EXPECT_EQ(getTextEx(message->context(), 0, small.data(), &smallLength, &smallPercent, EML_MIN_TEXT_BUFFER - 1,
                        OPT_RESTART),
              STATUS_BAD_ARGUMENT);
    EXPECT_EQ(getText(message->context(), small.data(), &smallLength, &smallPercent, 0), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(smallLength, 4242u);
    EXPECT_EQ(smallPercent, 4242);
    EXPECT_EQ(std::vector<uint8_t>(60, 0xcc), small);
    EXPECT_EQ(getTextEx(message->context(), 0, nullptr, &length, &percent, 300, 0), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(getTextEx(message->context(), 0, buffer.data(), nullptr, &percent, 300, 0), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(getTextEx(message->context(), 0, buffer.data(), &length, nullptr, 300, 0), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(getText(message->context(), nullptr, &length, &percent, 300), STATUS_FAILED);
    EXPECT_EQ(getText(message->context(), buffer.data(), nullptr, &percent, 300), STATUS_FAILED);
    EXPECT_EQ(getText(message->context(), buffer.data(), &length, nullptr, 300), STATUS_FAILED);
    EXPECT_EQ(getText(nullptr, buffer.data(), &length, &percent, 300), STATUS_FAILED);
    EXPECT_EQ(getTextEx(nullptr, 0, buffer.data(), &length, &percent, 300, 0), STATUS_BAD_ARGUMENT);

    // The rendering goes on as if nothing had happened, through the legacy slot.
    for (int call = 0; call < 100 && percent < 100; ++call) {
        ASSERT_EQ(getText(message->context(), buffer.data(), &length, &percent, 300), STATUS_OK);
        stream.append(reinterpret_cast<char *>(buffer.data()), length);
    }
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(mergedDump(stream), reference);
}

TEST(RenderState, RootItemAndAttachmentsAreNotRendered) {
    auto message = open(kMixed, OPEN_ROOT_ITEM);
    std::vector<uint8_t> buffer(100, 0xcc);
    uint32_t length = 4242;
    int32_t percent = 4242;
    EXPECT_EQ(plugin().getTextEx()(message->context(), 0, buffer.data(), &length, &percent, 100, 0), STATUS_OK);
    EXPECT_EQ(length, 4242u);
    EXPECT_EQ(percent, 4242);
    EXPECT_EQ(plugin().getTextEx()(message->context(), 2, buffer.data(), &length, &percent, 100, 0),
              STATUS_BAD_ARGUMENT);
    EXPECT_EQ(std::vector<uint8_t>(100, 0xcc), buffer);
    EXPECT_EQ(compact(message->renderText().tokens).substr(0, 10), "[b]From:[/");
}

// ---- Allocation failures ------------------------------------------------------------

TEST(RenderFailures, StagingAndDecodedBufferAllocations) {
    struct Case {
        const char *name;
        std::string bytes;
        long failCall;  // services allocation that fails, counted from the first get-text call
        int32_t status;
    } cases[] = {
        {"staging area", "Subject: s\r\n\r\nbody\r\n", 1, STATUS_NO_MEMORY},
        {"decoded buffer, base64", "Content-Transfer-Encoding: base64\r\n\r\nSGVsbG8=\r\n", 2, STATUS_FAILED},
        {"decoded buffer, quoted-printable", "Content-Transfer-Encoding: quoted-printable\r\n\r\nab\r\n", 2,
         STATUS_FAILED},
        {"decoded growth, base64",
         "Content-Transfer-Encoding: base64\r\n\r\n" + base64(std::string(10000, 'g')) + "\r\n", 3, STATUS_NO_MEMORY},
        {"decoded growth, quoted-printable",
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + std::string(10000, 'g') + "\r\n", 3, STATUS_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto message = open(c.bytes);
        const std::string reference = [&] {
            Message fresh(plugin(), InputStream::fromBytes(c.bytes));
            return fresh.renderText().tokens;
        }();
        message->services().memory().failNth(c.failCall);
        std::vector<uint8_t> buffer(65536);
        uint32_t length = 4242;
        int32_t percent = 0;
        const int32_t status =
            plugin().getTextEx()(message->context(), 0, buffer.data(), &length, &percent, 65536, 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(percent, 0);
        if (c.failCall == 1) EXPECT_EQ(length, 4242u);  // a failed header pass writes no length
        message->services().memory().failNth(0);
        // The reader recovers: a restarted rendering is complete.
        TextResult again = message->renderText(65536, OPT_RESTART);
        EXPECT_EQ(again.status, STATUS_OK);
        EXPECT_EQ(again.tokens, reference);
    }
}

TEST(RenderFailures, StreamFailures) {
    // A failed rewind before the header pass: nothing written, and the next
    // call starts over.
    auto message = open("Subject: s\r\n\r\nbody\r\n");
    message->input().faults().failSeekNth = message->input().seeks() + 1;
    std::vector<uint8_t> buffer(1000);
    uint32_t length = 4242;
    int32_t percent = 4242;
    EXPECT_EQ(plugin().getTextEx()(message->context(), 0, buffer.data(), &length, &percent, 1000, 0), STATUS_FAILED);
    EXPECT_EQ(length, 4242u);
    EXPECT_EQ(percent, 4242);
    message->input().faults().failSeekNth = 0;
    EXPECT_EQ(compact(message->renderText().tokens), "[b]Subject:[/b][t][t] s[p][cs 7][p]body[p]");

    // A failed seek to the body: the same, after the header pass.
    message->input().faults().failSeekNth = message->input().seeks() + 2;
    EXPECT_EQ(plugin().getTextEx()(message->context(), 0, buffer.data(), &length, &percent, 1000, OPT_RESTART),
              STATUS_FAILED);
    EXPECT_EQ(length, 4242u);
    EXPECT_EQ(percent, 0);  // set by the restart option, not by the call
    message->input().faults().failSeekNth = 0;
    EXPECT_EQ(compact(message->renderText(1000, 0).tokens), "[b]Subject:[/b][t][t] s[p][cs 7][p]body[p]");

    // A stream that ends early ends the body there.
    auto shortened = open("Subject: s\r\n\r\n" + std::string(9000, 'k') + "\r\n");
    shortened->input().faults().failReadFrom = shortened->input().reads() + 3;
    TextResult result = shortened->renderText(1000);
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(result.guardIntact);
}
