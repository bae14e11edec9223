// html_text_test.cpp - HTML to text: a table of snippets with the text they
// read as, each also converted cut at every place (once, twice, and byte by
// byte) with the same result and within the emission bound; the charset
// prescan; the named reference table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "emlreader.h"
#include "render/html_text.h"
#include "support/text_events.h"

namespace {

// Converts html cut at the offsets given; fails the test when a step breaks
// the emission bound or the sink contract.
std::string convert(std::string_view html, const std::vector<size_t> &cuts, int32_t charset = EML_CHARSET_DEFAULT) {
    // A new converter for each call, so that the outcome depends on the html, the cuts and the
    // charset alone.
    textevents::HtmlConverter converter;
    converter.charset = charset;
    const textevents::Conversion c =
        textevents::convertInPieces(converter, html, textevents::piecesBetween(cuts), false);
    // An empty breach means that no rule was broken. EXPECT is used as this function returns a
    // value, which ASSERT does not allow; callers still get the text to compare.
    EXPECT_EQ(c.breach, "") << "at " << c.breachAt;
    return textevents::render(c.events);
}

// With no cuts the html arrives in one piece. This is the result that the cut conversions are
// measured against.
std::string convertWhole(std::string_view html, int32_t charset = EML_CHARSET_DEFAULT) {
    return convert(html, {}, charset);
}

// Every cut of one and (for short inputs) two places, and byte by byte,
// against the conversion in one piece.
void expectCutIndependent(std::string_view html, const std::string &whole, int32_t charset) {
    // Failure messages show at most 60 bytes of an input of 200 bytes or more, as some tests pass
    // over 10 KB.
    const std::string_view shown = html.size() < 200 ? html : html.substr(0, 60);
    // Both ends are included, so a cut may also fall before the first byte or after the last.
    for (size_t a = 0; a <= html.size(); ++a) {
        // The strings are compared inside ASSERT_TRUE, not with ASSERT_EQ, so a failure names the
        // cut without printing two long texts.
        ASSERT_TRUE(convert(html, {a}, charset) == whole) << "cut at " << a << " of " << shown;
        // Pairs grow with the square of the length: 160 bytes already take 13,041 conversions, and
        // 10 KB would take over 50 million. Longer inputs get single cuts and the byte-by-byte
        // pass only.
        if (html.size() > 160) continue;
        for (size_t b = a; b <= html.size(); ++b)
            ASSERT_TRUE(convert(html, {a, b}, charset) == whole) << "cuts at " << a << ", " << b << " of " << shown;
    }
    // Cuts at 1 to size - 1. An input of no bytes or one byte gets none and is simply converted
    // whole again.
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < html.size(); ++i) everyByte.push_back(i);
    // This spreads a token over more pieces than two cuts can: "&eacute;" arrives in eight, and
    // each state the converter keeps between calls has to survive all of them.
    ASSERT_TRUE(convert(html, everyByte, charset) == whole) << "byte by byte: " << shown;
}

// The braces tell bytes that the converter emits as UTF-8 from bytes passed on in the body's
// charset. A reference such as "&eacute;" reads {\xC3\xA9}, while the stray bytes \xEF\xBB of the
// input stand bare, so a run marked wrongly fails even when its bytes are right.
struct Case {
    std::string_view what;
    std::string_view html;
    std::string_view text;  // UTF-8 runs in braces, paragraph ends as LF
};

// clang-format off
const Case kCases[] = {
    // Text and white space.
    {"plain text", "Hello, world", "Hello, world\n"},
    {"white space collapses, none at the edges", "  Hello \t\r\n  world  ", "Hello world\n"},
    {"line ends are spaces", "one\r\ntwo\nthree\rfour", "one two three four\n"},
    {"NUL bytes are dropped", std::string_view("a\0b", 3), "ab\n"},
    {"byte order mark dropped", "\xEF\xBB\xBFhi", "hi\n"},
    {"part of a byte order mark is text", "\xEF\xBBhi", "\xEF\xBBhi\n"},
    {"nothing", "", ""},
    {"only white space", " \r\n\t ", ""},

    // Blocks, lines and inline elements.
    {"paragraphs", "<p>One</p><p>Two</p>", "One\nTwo\n"},
    {"inline elements join", "a <b>bold</b> <i>it</i>alic, <span>x</span>", "a bold italic, x\n"},
    {"br ends even an empty line", "a<br>b<br><br>c<br/>d</br>e", "a\nb\n\nc\nd\ne\n"},
    {"block edges drop white space", "<div>  lead and trail  </div><div> </div>x", "lead and trail\nx\n"},
    {"headings and rules", "<h1>Title</h1>text<hr>more<h6>end</h6>", "Title\ntext\nmore\nend\n"},
    {"nested lists", "<ul><li>one<li>two<ol><li>nested a</li><li>nested b</li></ol></li><li>three</li></ul>after",
     "one\ntwo\nnested a\nnested b\nthree\nafter\n"},
    {"tables", "<table><tr><td>a</td><td>b </td></tr><tr><th> c</th><td></td><td>d</td></tr></table>",
     "a\tb\nc\t\td\n"},
    {"an empty first cell gives no tab", "<table><tr><td></td><td>x</td></tr></table>", "x\n"},
    {"blockquote, section, article, header, footer",
     "<blockquote>q<section>s</section></blockquote><article>a</article><header>h</header><footer>f</footer>",
     "q\ns\na\nh\nf\n"},
    {"link text is kept, the URL is not", "see <a href=\"http://example.com/x?a=1&amp;b=2\">the page</a>.",
     "see the page.\n"},
    {"unknown and namespaced tags", "<o:p>x</o:p><custom-el a=b>y</custom-el>", "xy\n"},
    {"upper-case tags", "<P>One<BR>Two</P><DIV>Three</DIV>", "One\nTwo\nThree\n"},

    // Character references.
    {"named references", "caf&eacute; &amp; cr&egrave;me &lt;b&gt;", "caf{\xC3\xA9 & }cr{\xC3\xA8}me <b>\n"},
    {"decimal and hexadecimal", "&#233;&#xE9;&#XE9;&#65;&#x42;", "{\xC3\xA9\xC3\xA9\xC3\xA9" "AB}\n"},
    {"C1 range is windows-1252", "&#128;&#150;&#x9F;&#x81;", "{\xE2\x82\xAC\xE2\x80\x93\xC5\xB8\xC2\x81}\n"},
    {"zero, surrogates and past U+10FFFF", "&#0;&#xD800;&#x110000;&#99999999999999;",
     "{\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD}\n"},
    {"largest code point", "&#x10FFFF;", "{\xF4\x8F\xBF\xBF}\n"},
    {"numeric without a semicolon", "a&#65b&#x43 d", "aAbC d\n"},
    {"numeric without digits", "&# &#x; &#xg &#", "&# &#x; &#xg &#\n"},
    {"legacy names without a semicolon", "&copy 2024 &amp &notit; &ltx", "{\xC2\xA9 }2024 & {\xC2\xAC}it; <x\n"},
    {"longest name", "&CounterClockwiseContourIntegral;", "{\xE2\x88\xB3}\n"},
    {"two code points", "&nGt;", "{\xE2\x89\xAB\xE2\x83\x92}\n"},
    {"unknown names stay as written", "&bogus; & &; &x &aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;",
     "&bogus; & &; &x &aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;\n"},
    {"a long name with a legacy start", "&notaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "{\xC2\xAC}aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"},
    {"nbsp is a space that collapses", "&nbsp;&nbsp;x&nbsp;&nbsp;y&nbsp;<p>&nbsp;</p>z&#160;w", "x y\nz w\n"},
    {"references to white space", "a&#32;&#9;&Tab;&NewLine;b", "a b\n"},
    {"a reference is never a tag", "&lt;script&gt;x&lt;/script&gt;", "<script>x</script>\n"},
    {"references at the end of the data", "x &amp", "x &\n"},
    {"an ampersand at the end of the data", "x &", "x &\n"},
    {"a numeric reference at the end of the data", "x &#x4", "x \x04\n"},

    // Attributes and alt text.
    {"img alt in brackets", "see <img src=a.png alt=\"a cat\"> here", "see [a cat] here\n"},
    {"alt unquoted and single-quoted", "<img alt=cat><img alt='dog'>", "[cat][dog]\n"},
    {"empty and missing alt", "<img alt=''>x<img alt>y<img src=z>w", "xyw\n"},
    {"only the first alt counts", "<img alt=one alt=two>", "[one]\n"},
    {"alt of other elements is not shown", "<area alt=x><input alt=y>z", "z\n"},
    {"alt white space collapses", "a<img alt='  b   c  '>d", "a [b c] d\n"},
    {"references in an alt", "<img alt=\"caf&eacute; &amp; &copy=x &notit &copy; &lt\">",
     "[caf{\xC3\xA9 & }&copy=x &notit {\xC2\xA9 <]}\n"},
    {"an alt cut by the end of the data", "x<img alt=\"half", "x[half]\n"},
    {"a '>' inside a quoted value", "<a title=\"a>b\">link</a>", "link\n"},
    {"a tag's white space and slashes", "<img / alt = \"x\" / >", "[x]\n"},

    // Dropped content.
    {"script dropped", "a<script>if (a < b && c > d) x();</script>b", "ab\n"},
    {"a string's </script ends the script", "<script>document.write(\"</script>\");</script>after",
     "\");after\n"},
    {"script data escaped", "<script><!-- document.write(\"<script>x</script>\"); --></script>after", "after\n"},
    {"script data double escaped", "<script><!--<script>y</script>z--></script>after", "after\n"},
    {"script end tag with attributes and case", "<SCRIPT type=x>a</SCRIPT foo=bar>b<script>c</scriptx></script>d",
     "bd\n"},
    {"style dropped", "<style>p { color: red }</style>text", "text\n"},
    {"head dropped, title kept as a paragraph",
     "<html><head><title> The  title </title><meta charset=utf-8><style>x</style>stray</head>"
     "<body><p>Body</p></body></html>",
     "The title\nBody\n"},
    {"a head never closed ends at a body element", "<head><title>T</title><div>shown</div>", "T\nshown\n"},
    {"a head after the body is ignored", "<p>a</p><head>b</head>c", "a\nbc\n"},
    {"template dropped, nested", "a<template>x<template>y</template>z</template>b", "ab\n"},
    {"iframe, noembed, noframes dropped", "<iframe>a</iframe><noembed>b</noembed><noframes>c</noframes>d", "d\n"},
    {"noscript kept", "<noscript>Enable <b>scripts</b></noscript>", "Enable scripts\n"},
    {"comments", "a<!-- hidden <b> -->b<!-- x -- y -->c<!---->d<!-->e<!--->f<!-- --!>g", "abcdefg\n"},
    {"doctype, processing instructions, bogus comments",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD\">a<?xml version=\"1.0\"?>b</ x>c</>d<![CDATA[e]]>f", "abcdf\n"},

    // The end of the data.
    {"an unterminated comment", "text<!-- never closed", "text\n"},
    {"an unterminated tag", "text<b class=\"x", "text\n"},
    {"a '<' at the end", "text<", "text<\n"},
    {"a '</' at the end", "text</", "text< /\n"},
    {"an unterminated script", "a<script>b", "a\n"},

    // A '<' of the text is never followed by a letter or '/'.
    {"a lone '<'", "a < b, 1<2, <3", "a < b, 1<2, <3\n"},
    {"a '<' before a removed tag", "<<b>x</b><</b>/", "< x< /\n"},
    {"an alt keeps a '<'", "<img alt='for <a@b> </b>'>", "[for < a@b> < /b>]\n"},
    {"RCDATA keeps a '<'", "<title>a<b &amp; c</title>", "a< b & c\n"},
    {"RCDATA end tag look-alike", "<title>x</titlex>y</title>z", "x< /titlex>y\nz\n"},

    // Preformatted text.
    {"pre keeps spaces and lines", "<pre>\n  line 1\n\tline 2\r\n\r\nend</pre>after",
     "  line 1\n\tline 2\n\nend\nafter\n"},
    {"only the first newline after <pre> goes", "<pre>\n\nx</pre>", "\nx\n"},
    {"a CR LF after <pre> goes", "<pre>\r\nx\ry</pre>", "x\ny\n"},
    {"nested pre", "<pre><pre>a  b</pre> c  d</pre>e  f", "a  b\n c  d\ne f\n"},
    {"references in pre", "<pre>a&#10;b&Tab;c&nbsp;&nbsp;d</pre>", "a\nb\tc  d\n"},
    {"textarea is RCDATA and preformatted", "<textarea>\n x  &amp;  <b></textarea>y", " x  &  < b>\ny\n"},
    {"xmp is raw and preformatted", "<xmp>a &amp;  b</xmp>c", "a &amp;  b\nc\n"},
    {"plaintext is text to the end", "<plaintext>a <b> &amp;</plaintext>", "a < b> &amp;< /plaintext>\n"},
};
// clang-format on

TEST(HtmlText, Snippets) {
    // Each snippet is checked whole here first, so a failure in the cut test alone points at state
    // lost between pieces and not at the reading itself.
    for (const Case &c : kCases) EXPECT_EQ(convertWhole(c.html), c.text) << c.what;
}

TEST(HtmlText, SnippetsCutAnywhere) {
    for (const Case &c : kCases) {
        // An ASSERT in the helper leaves only the helper, so the loop goes on to the next snippet;
        // the trace names the one that failed.
        SCOPED_TRACE(c.what);
        expectCutIndependent(c.html, std::string(c.text), EML_CHARSET_DEFAULT);
    }
}

TEST(HtmlText, LongAttributeValues) {
    // 10,240 bytes, so that a value has to pass through in many steps whatever its piece size,
    // rather than being held whole.
    const std::string x(10 * 1024, 'x');
    // One quoted value and one unquoted, the latter ended by the tag's closing bracket. Neither
    // may show in the text, however long it is.
    const std::string href = "<a href=\"" + x + "\" title=" + x.substr(0, 1000) + ">link</a> text";
    EXPECT_EQ(convertWhole(href), "link text\n");
    // An alt is shown, so here the same length must come out complete, with one bracket at each
    // end and nothing cut off.
    const std::string alt = "<img alt=\"" + x + "\">";
    EXPECT_EQ(convertWhole(alt), "[" + x + "]\n");
    // Over 11,000 bytes, so the helper skips the pairs of cuts; single cuts still try each offset
    // inside both values and in the markup around them.
    expectCutIndependent(href, "link text\n", EML_CHARSET_DEFAULT);
    expectCutIndependent(alt, "[" + x + "]\n", EML_CHARSET_DEFAULT);
}

TEST(HtmlText, LongRunsAndManyReferences) {
    // Runs longer than the stage, and references enough to fill it.
    std::string html, text;
    // The space after a reference's character joins its UTF-8 run.
    for (int i = 0; i < 100; ++i) {
        // Thirteen bytes a round: plain bytes, then a reference, then a space. The output thus
        // keeps switching between the body's charset and UTF-8, a hundred times over.
        html += "word&eacute; ";
        text += "word{\xC3\xA9 }";
    }
    // The last space stands before a new paragraph and is dropped at the block's edge, so the
    // final "{\xC3\xA9 }" loses it and becomes "{\xC3\xA9}".
    text.replace(text.size() - 2, 2, "}");
    // 600 letters without a space or a reference leave no natural place to break the run, so the
    // converter has to split it by itself without a trace in the text.
    html += "<p>" + std::string(600, 'y');
    text += "\n" + std::string(600, 'y') + "\n";
    EXPECT_TRUE(convertWhole(html) == text);
    expectCutIndependent(html, text, EML_CHARSET_DEFAULT);
}

// ISO-2022-JP: bytes after ESC $ B are never markup; where text is shown
// they go out with their escape sequences.
TEST(HtmlText, Iso2022JpShiftedBytesAreText) {
    // After ESC $ B the bytes go in pairs, and a pair may hold the values of '<' or '&'. In the
    // first case "$<" and "&\"" are two characters, not a tag and a reference. The comment,
    // attribute and script cases put the closing mark among shifted bytes first: only the second
    // one, after ESC ( B, may end the construct. A shift left open is closed with ESC ( B in the
    // output.
    const Case cases[] = {
        {"shifted text", "<p>\x1b$B$<&\"$\"\x1b(B</p><b>x</b>", "\x1b$B$<&\"$\"\x1b(B\nx\n"},
        {"a pending space before the shift", "a \x1b$B$\"\x1b(B b", "a \x1b$B$\"\x1b(B b\n"},
        {"shifted bytes inside a comment", "<!--\x1b$B-->\x1b(B-->x", "x\n"},
        {"shifted bytes inside an attribute", "<a title=\"\x1b$B\">\x1b(B\">y</a>", "y\n"},
        {"shifted bytes in an alt", "<img alt=\"\x1b$B$\"\x1b(B\">", "[\x1b$B$\"\x1b(B]\n"},
        {"shifted bytes in a script", "<script>\x1b$B</script>\x1b(B</script>z", "z\n"},
        {"a shift never closed", "a\x1b$B$\"", "a\x1b$B$\"\x1b(B\n"},
        {"JIS X 0201 Roman and X 0212", "\x1b(Ja<b>\x1b$(D<>\x1b(B", "a\x1b$(D<>\x1b(B\n"},
        {"not an escape sequence", "a\x1bxb\x1b(!c", "axb!c\n"},
        {"an escape inside a reference", "&amp\x1b$B$\"\x1b(B", "&\x1b$B$\"\x1b(B\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(convertWhole(c.html, EML_CHARSET_ISO_2022_JP), c.text) << c.what;
        SCOPED_TRACE(c.what);
        // Cuts also fall inside the escape sequences, so a lone ESC at the end of a piece must
        // wait for the next bytes before it is taken as a shift or dropped.
        expectCutIndependent(c.html, std::string(c.text), EML_CHARSET_ISO_2022_JP);
    }
    // In another charset an ESC is a byte like any other.
    EXPECT_EQ(convertWhole("\x1b$B$<b>x\x1b(B"), "\x1b$B$x\x1b(B\n");
}

namespace table {
// The included table fills this struct by position, so the order and types of the fields must
// match its rows. The name is an offset into one shared string of names, with its length beside
// it. Six bytes hold the values of two code points: "&nGt;" takes \xE2\x89\xAB and \xE2\x83\x92,
// which is all six.
struct NamedRef {
    uint16_t name;
    uint8_t nameLength;
    uint8_t valueLength;
    uint8_t value[6];
};
#include "render/html_entities.inc"
}  // namespace table

// Every name of the table, written between two letters, reads as its value
// (the converter finds names by a hash; this is every name through it).
TEST(HtmlText, EveryNamedReference) {
    // The loop below would pass just as well over a table that had lost rows, so the number of
    // names is pinned first.
    ASSERT_EQ(table::kNamedRefCount, 2231u);
    for (const table::NamedRef &r : table::kNamedRefs) {
        // The name is cut out by offset and length, as the shared string does not end it. It is
        // then written exactly as the table holds it, with no semicolon added, so names that need
        // none are tried with a letter right behind them.
        const std::string name(table::kNamedRefNames + r.name, r.nameLength);
        const std::string value(reinterpret_cast<const char *>(r.value), r.valueLength);
        std::string expected;
        // Three outcomes. White space collapses to one plain space. Another one-byte value is
        // ASCII and goes out without braces: "&lt;" gives "x<y", with no space put in, unlike a
        // '<' written in the text. Longer values are UTF-8 and stand in braces.
        if (value == "\t" || value == "\n" || value == "\xC2\xA0")
            expected = "x y\n";  // white space, and nbsp as a space
        else if (value.size() == 1)
            expected = "x" + value + "y\n";
        else
            expected = "x{" + value + "}y\n";
        // The letters on both sides keep white space from being trimmed at an edge and show any
        // byte swallowed around the reference.
        ASSERT_EQ(convertWhole("x&" + name + "y"), expected) << name;
    }
}

// The vector search for the end of a text run against the byte loop: every
// length to 100 and alignment, over bytes that stop a run and bytes that
// do not, with and without the space rule.
TEST(HtmlText, TextStopVectorMatchesPortable) {
    // Markup bytes, white space and control bytes, with neighbours of the space on its upper side.
    // 0x7f, 0x80 and 0xff sit where signed and unsigned comparison part ways, which a vector
    // compare can get wrong. The space is there three times, so that two in a row turn up often.
    const uint8_t alphabet[] = {'a', ' ', ' ', '<', '&', '\n', '\t', 0, 0x1b, 0x01, 0x20, 0x21, 0x7f, 0x80, 0xff, 'z'};
    // A fixed seed gives the same bytes on each run, so a reported round can be repeated.
    std::mt19937 random(11);
    // The furthest end tried is at 116, so bytes that may stop a run also lie behind each range. A
    // search that looks ahead there must not report one of them as its result.
    std::vector<uint8_t> bytes(160);
    for (int round = 0; round < 400; ++round) {
        // Three bytes in four are a plain filler, which leaves runs long enough to cross vector
        // blocks before something stops them.
        for (auto &b : bytes) b = random() % 4 ? 'x' : alphabet[random() % sizeof alphabet];
        for (size_t align = 0; align < 16; ++align)
            for (size_t length = 0; length + align <= 116; ++length) {
                // Moving the start, with length from 0 up, puts both ends of the range at each
                // offset within a 16-byte block, including ranges shorter than one block.
                const uint8_t *p = bytes.data() + align;
                for (bool pre : {false, true})
                    ASSERT_EQ(eml::findHtmlTextStop(p, p + length, pre), eml::findHtmlTextStopPortable(p, p + length, pre))
                        << "round " << round << " align " << align << " length " << length << " pre " << pre;
            }
    }
}

TEST(HtmlText, PrescanFindsTheMetaCharset) {
    // An empty charset means that none was found. Labels come back as written, without the white
    // space or quotes around them, except where another is put in their place: utf-16le reads as
    // utf-8 and x-user-defined as windows-1252. A content attribute counts only along with
    // http-equiv, in either order, and a byte order mark wins over the meta element.
    const struct {
        std::string_view html;
        std::string_view charset;
    } cases[] = {
        {"<meta charset=\"utf-8\">", "utf-8"},
        {"<html><head><META CHARSET=gb2312>", "gb2312"},
        {"<meta name=x charset = ' shift_jis '>", "shift_jis"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">", "ISO-8859-1"},
        {"<meta content='text/html;charset=\"koi8-r\"' http-equiv=content-type>", "koi8-r"},
        {"<meta content=\"text/html; charset=koi8-r\">", ""},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html\"><meta charset=big5>", "big5"},
        {"<!-- <meta charset=\"x\"> --><meta charset='windows-1251'>", "windows-1251"},
        {"<div title=\"a><meta charset=x>\"><meta charset=euc-jp>", "euc-jp"},
        {"<!doctype html><?x <meta charset=y>?><meta charset=iso-2022-jp>", "iso-2022-jp"},
        {"<meta charset=\"utf-16le\">", "utf-8"},
        {"<meta charset=x-user-defined>", "windows-1252"},
        {"\xEF\xBB\xBF<meta charset=koi8-r>", "utf-8"},
        {"<metacharset=x><p>none</p>", ""},
        {"<meta charset=\"unterminated>", ""},
        {"<meta charset=>", ""},
        {"", ""},
    };
    // The prescan gets a pointer and a length, so a quote that is never closed has to stop at the
    // length and yield nothing.
    for (const auto &c : cases)
        EXPECT_EQ(eml::prescanHtmlCharset(reinterpret_cast<const uint8_t *>(c.html.data()), c.html.size()),
                  c.charset)
            << c.html;

    // Only the first 1024 bytes are read.
    for (size_t pad : {1000u, 1024u}) {
        // The meta element is 20 bytes long. After 1000 spaces it ends at byte 1020, inside the
        // limit, and is found; after 1024 it starts just past the limit and must be missed.
        const std::string html = std::string(pad, ' ') + "<meta charset=utf-8>";
        // The result is a view, so html is a named string that outlives it, in case the view
        // points into the data.
        const std::string_view found =
            eml::prescanHtmlCharset(reinterpret_cast<const uint8_t *>(html.data()), html.size());
        EXPECT_EQ(found, pad == 1000u ? "utf-8" : "") << pad;
    }
}

}  // namespace
