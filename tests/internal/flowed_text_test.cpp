// flowed_text_test.cpp - format=flowed: fixtures with the paragraphs they
// read as (soft breaks, delsp, quote depths, the signature separator,
// space-stuffing, line ends), each also converted cut at every place, once
// and twice, with the same result and within the emission bound.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "render/flowed_text.h"
#include "support/text_events.h"

namespace {

// Each call starts a fresh converter, so no state leaks between two ways of cutting the same body.
// The checks use EXPECT because an ASSERT needs a function returning void; a broken bound or
// contract thus fails the test, while the rendered text still goes back to be compared.
std::string convert(std::string_view body, bool delsp, const std::vector<size_t> &cuts) {
    textevents::FlowedConverter converter;
    converter.delsp = delsp;
    const textevents::Conversion c =
        textevents::convertInPieces(converter, body, textevents::piecesBetween(cuts), false);
    EXPECT_EQ(c.breach, "") << "at " << c.breachAt;
    // Flowed text passes the body's bytes on in their own charset, so no event may mark its bytes
    // as UTF-8.
    for (const auto &e : c.events) EXPECT_NE(e.kind, textevents::Kind::Utf8);
    return textevents::render(c.events);
}

// The views point at literals. A body holding a NUL needs its length given, since a view made from
// a plain literal ends at the first NUL.
struct Case {
    std::string_view what;
    bool delsp;
    std::string_view body;
    std::string_view text;  // paragraph ends as LF
};

// clang-format off
const Case kCases[] = {
    {"soft breaks join", false, "This is \r\nflowed \r\ntext.\r\nNext line.\r\n", "This is flowed text.\nNext line.\n"},
    {"delsp deletes the space before the break", true, "Japa \r\nnese  \r\ntext\r\n", "Japanese text\n"},
    {"delsp deletes only one space", true, "a  \r\nb\r\n", "a b\n"},
    {"without delsp every space stays", false, "a  \r\nb\r\n", "a  b\n"},
    {"fixed lines are paragraphs", false, "one\r\ntwo\r\n\r\nthree\r\n", "one\ntwo\n\nthree\n"},
    {"a soft break before an empty line", false, "a \r\n\r\nb\r\n", "a\nb\n"},
    {"quoted lines keep their marks", false, "> quoted \r\n> text\r\n>> deeper \r\n>>more\r\nplain\r\n",
     "> quoted text\n>> deeper more\nplain\n"},
    {"no join across quote depths", false, "> a \r\n>> b \r\nc\r\n", "> a\n>> b\nc\n"},
    {"empty quoted lines", false, ">\r\n> x\r\n>>\r\n", ">\n> x\n>>\n"},
    {"space-stuffing removed", false, " From here\r\n  two spaces\r\n>  indented\r\n",
     "From here\n two spaces\n>  indented\n"},
    {"the signature separator", false, "Body \r\n-- \r\nSig \r\nline\r\n", "Body\n-- \nSig line\n"},
    {"a quoted signature separator", false, "> a \r\n> -- \r\n", "> a\n> -- \n"},
    {"look-alikes of the separator", false, "-- x\r\n--\r\n-\r\n---\r\n-- \tz\r\n", "-- x\n--\n-\n---\n-- \tz\n"},
    {"a separator with delsp", true, "-- \r\nx\r\n", "-- \nx\n"},
    {"LF line ends, mixed, lone CR", false, "a \nb\r\nc\rd\n", "a b\nc\nd\n"},
    {"no final line end", false, "a \r\nb", "a b\n"},
    {"a soft break at the end", false, "a ", "a\n"},
    {"tabs", false, "a\tb \r\nc\t\r\nd", "a\tb c\t\nd\n"},
    {"NUL bytes dropped", false, std::string_view("a\0b\r\n", 5), "ab\n"},
    {"nothing", false, "", ""},
    {"only line ends", false, "\r\n\n", "\n\n"},
};
// clang-format on

TEST(FlowedText, Fixtures) {
    // No cuts means one piece. EXPECT lets the later fixtures run after one fails.
    for (const Case &c : kCases) EXPECT_EQ(convert(c.body, c.delsp, {}), c.text) << c.what;
}

TEST(FlowedText, FixturesCutAnywhere) {
    for (const Case &c : kCases) {
        // b starts at a, so two cuts may fall on one place, and both ends of the body count as
        // places. The five bytes "a \r\nb" give 21 pairs, some of them between the space, the CR
        // and the LF, where the converter must remember what it has seen.
        for (size_t a = 0; a <= c.body.size(); ++a)
            for (size_t b = a; b <= c.body.size(); ++b)
                ASSERT_EQ(convert(c.body, c.delsp, {a, b}), c.text) << c.what << ": cuts at " << a << ", " << b;
    }
}

TEST(FlowedText, DeepQuotesShowAtMostTheCap) {
    // Both lines have the same depth and the first ends in a space, so they join into one
    // paragraph: the marks appear once, cut down to the cap, and the stuffed space before y goes.
    const std::string body = std::string(200, '>') + " x \r\n" + std::string(200, '>') + " y\r\n";
    const std::string text = std::string(eml::kFlowedShownDepth, '>') + " x y\n";
    EXPECT_EQ(convert(body, false, {}), text);
    // One cut only: the body has 409 bytes, so single cuts cost 410 conversions where pairs would
    // cost over 84,000.
    for (size_t a = 0; a <= body.size(); ++a) ASSERT_EQ(convert(body, false, {a}), text) << "cut at " << a;
}

}  // namespace
