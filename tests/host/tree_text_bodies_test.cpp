// tree_text_bodies_test.cpp - HTML and format=flowed body parts in the tree
// view, through the table: what only the rendering shows (block ends,
// buffer ends and transfer encodings that cut the HTML anywhere, the charset
// switches around characters references give, the <meta> charset and
// emlGetCharset, flowed and delsp bodies), and the flat view unchanged.
#include <gtest/gtest.h>

#include <string>

#include "emlhost_lib.h"
#include "support/fixture_files.h"
#include "support/loaded_plugin.h"
#include "support/token_text.h"

using namespace emlhost;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

TextResult render(const std::string &bytes, uint32_t bufferSize = 65536, uint32_t flags = OPEN_MIME_TREE) {
    Message message(plugin(), InputStream::fromBytes(bytes), flags);
    EXPECT_TRUE(message.ok());
    if (!message.ok()) return {};
    return message.renderText(bufferSize, OPT_NO_HEADERS);
}

std::string body(const std::string &bytes, uint32_t flags = OPEN_MIME_TREE) {
    const TextResult text = render(bytes, 65536, flags);
    EXPECT_TRUE(text.complete);
    return emltest::compact(text.tokens);
}

std::string message(const std::string &contentType, const std::string &content, const std::string &more = "") {
    return "Subject: t\nContent-Type: " + contentType + "\n" + more + "\n" + content;
}

std::string base64(const std::string &bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        for (size_t k = 0; k < 4; ++k) {
            out += i + k <= bytes.size() + (k == 0 ? 1 : 0) && (k < 2 || i + k - 1 < bytes.size())
                       ? kAlphabet[(group >> (18 - 6 * k)) & 63]
                       : '=';
        }
        if (++line == 19) {
            out += '\n';
            line = 0;
        }
    }
    return out + "\n";
}

// Soft line breaks every 70 bytes, "=" and the bytes past 126 escaped.
std::string quotedPrintable(const std::string &bytes) {
    std::string out;
    size_t column = 0;
    for (unsigned char c : bytes) {
        std::string piece;
        if (c == '\n') {
            out += '\n';
            column = 0;
            continue;
        }
        if (c == '=' || c > 126) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            piece = {'=', kHex[c >> 4], kHex[c & 15]};
        } else {
            piece = std::string(1, static_cast<char>(c));
        }
        if (column + piece.size() > 70) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out + "\n";
}

// An HTML document of some 30 KB whose every construct the block ends of
// the three encodings and the padding below cut somewhere.
std::string largeHtml() {
    std::string html =
        "<html><head><title>Big &amp; small</title><style>p { color: red }</style>"
        "<script>var s = \"</scr\" + \"ipt>\"; if (a < b) {}</script></head><body>\n";
    for (int i = 0; i < 300; ++i) {
        html += "<p class=\"row" + std::to_string(i) + "\">Caf&eacute; n&deg;" + std::to_string(i) +
                " &#x2019;quoted&#8217; &lt;b&gt; <!-- a comment -- with > inside -->"
                "<a href=\"http://example.org/" +
                std::to_string(i) + "\">link text</a>  spaced\n   out<br>";
        if (i % 7 == 0) html += "<table><tr><td>one</td><td>two</td></tr></table><img alt=\"pic\" src=x>";
        if (i % 11 == 0) html += "<pre>  kept\n\tspaces </pre><ul><li>item<li>item &nbsp;two</ul>";
    }
    return html + "</body></html>\n";
}

}  // namespace

TEST(TreeHtml, SnippetsThroughTheRenderer) {
    struct Case {
        const char *contentType;
        const char *html;
        const char *body;
    };
    const Case cases[] = {
        {"text/html; charset=us-ascii", "<p>Hello <b>world</b></p>", "[cs 7]Hello world[p]"},
        // References that give characters outside the part's charset are
        // UTF-8 under charset 53, then the part's charset again.
        {"text/html; charset=iso-8859-2", "<p>caf&eacute; &#8217;x&#x2019;</p>",
         "[cs 5]caf[cs 53]\\xc3\\xa9 \\xe2\\x80\\x99[cs 5]x[cs 53]\\xe2\\x80\\x99[cs 5][p]"},
        // In a UTF-8 part they are plain text.
        {"text/html; charset=utf-8", "<p>caf&eacute;</p>", "[cs 53]caf\\xc3\\xa9[p]"},
        {"text/html; charset=us-ascii", "<head><title>T</title><script>x()</script></head><body><table><tr><td>a<td>b",
         "[cs 7]T[p]a[t]b[p]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(body(message(c.contentType, c.html)), c.body) << c.html;
    }
}

// The merged tokens of a large HTML part are the same whatever cuts it:
// the buffer size, the block ends (moved by a header line of every length
// from 1 to 40), and the transfer encoding's blocks, which decode to
// stretches of other lengths.
TEST(TreeHtml, TheSameTokensWhereverBlocksAndBuffersEnd) {
    const std::string html = largeHtml();
    const std::string reference = emltest::mergeTextRuns(render(message("text/html; charset=iso-8859-1", html)).tokens);
    ASSERT_NE(reference.find("Caf"), std::string::npos);
    EXPECT_EQ(reference.find("<b"), std::string::npos);
    EXPECT_EQ(reference.find("color"), std::string::npos);
    EXPECT_EQ(reference.find("comment"), std::string::npos);
    const std::string encoded[] = {
        message("text/html; charset=iso-8859-1", base64(html), "Content-Transfer-Encoding: base64\n"),
        message("text/html; charset=iso-8859-1", quotedPrintable(html),
                "Content-Transfer-Encoding: quoted-printable\n"),
    };
    for (const std::string &bytes : encoded) {
        EXPECT_EQ(emltest::mergeTextRuns(render(bytes).tokens), reference);
    }
    for (int pad = 1; pad <= 40; ++pad) {
        const std::string padded = message("text/html; charset=iso-8859-1", html,
                                           "X-Pad: " + std::string(static_cast<size_t>(pad), 'x') + "\n");
        EXPECT_EQ(emltest::mergeTextRuns(render(padded).tokens), reference) << pad;
    }
    for (uint32_t size : {EML_MIN_TEXT_BUFFER, 61u, 97u, 1000u, 4096u, 40000u}) {
        const TextResult cut = render(encoded[size % 2], size);
        EXPECT_TRUE(cut.complete && cut.guardIntact) << size;
        EXPECT_EQ(emltest::mergeTextRuns(cut.tokens), reference) << size;
        for (size_t i = 1; i < cut.percents.size(); ++i) EXPECT_LE(cut.percents[i - 1], cut.percents[i]);
        for (size_t i = 0; i + 1 < cut.percents.size(); ++i) EXPECT_LT(cut.percents[i], 100);
    }
}

TEST(TreeHtml, RestartAndTheFlatView) {
    const std::string bytes = message("text/html", "<p>one &amp; two</p>\n");
    Message tree(plugin(), InputStream::fromBytes(bytes), OPEN_MIME_TREE);
    ASSERT_TRUE(tree.ok());
    const TextResult first = tree.renderText(97, OPT_NO_HEADERS);
    const TextResult again = tree.renderText(97, OPT_RESTART | OPT_NO_HEADERS);
    EXPECT_EQ(emltest::compact(first.tokens), "[cs 7]one & two[p]");
    EXPECT_EQ(emltest::compact(again.tokens), emltest::compact(first.tokens));
    // Without the flag the HTML is the body as it lies.
    EXPECT_EQ(body(bytes, 0), "[cs 7][p]<p>one &amp; two</p>[p]");
}

// A <meta> charset counts only when the Content-Type names none; it is then
// the part's charset and, for the first body part, emlGetCharset's.
TEST(TreeHtml, TheMetaCharset) {
    const std::string meta = "<html><head><meta charset=\"iso-8859-2\"></head><body>x</body></html>\n";
    const std::string httpEquiv =
        "<!-- c --><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"><p>y</p>\n";
    struct Case {
        std::string bytes;
        int32_t charset;
        const char *body;
    };
    const Case cases[] = {
        {message("text/html", meta), 5, "[cs 5]x[p]"},
        {message("text/html", base64(httpEquiv), "Content-Transfer-Encoding: base64\n"), 6, "[cs 6]y[p]"},
        {message("text/html; charset=utf-8", meta), 53, "[cs 53]x[p]"},
        // A named charset the table does not know still wins over the meta.
        {message("text/html; charset=x-unknown", meta), 7, "[cs 7]x[p]"},
        {message("multipart/alternative; boundary=b", "--b\nContent-Type: text/html\n\n" + meta + "--b--\n"), 5,
         "[cs 5]x[p]"},
    };
    for (const Case &c : cases) {
        Message m(plugin(), InputStream::fromBytes(c.bytes), OPEN_MIME_TREE);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m.charset(), c.charset) << c.bytes;
        EXPECT_EQ(emltest::compact(m.renderText(65536, OPT_NO_HEADERS).tokens), c.body) << c.bytes;
    }
    // The flat view reads no meta.
    Message flat(plugin(), InputStream::fromBytes(cases[0].bytes), 0);
    EXPECT_EQ(flat.charset(), 7);
}

// format=flowed: soft line breaks joined, space-stuffing removed, quoted
// levels kept line by line, delsp=yes honoured (after the transfer
// decoding); without format=flowed the lines stay as they are.
TEST(TreeFlowed, FixturesReadAsJoinedParagraphs) {
    const std::string flowed = emltest::fixtureBytes("tree/flowed.eml");
    EXPECT_EQ(body(flowed),
              "[cs 7]This is a paragraph that the sender's mail program wrapped at seventy-two columns, and it goes "
              "on to a third line.[p]From here on, a space-stuffed line.[p][p]> A quoted paragraph, wrapped in two "
              "lines.[p]>> Deeper, joined.[p]> Back to one.[p][p]-- [p]Signature[p]");
    EXPECT_EQ(body(emltest::fixtureBytes("tree/flowed_delsp.eml")),
              "[cs 53]Wrapped inside a word: half, then a space kept here.[p]");
    const std::string fixed = message("text/plain", "two \nlines\n");
    EXPECT_EQ(body(fixed), "[cs 7]two [p]lines[p]");
    // Every buffer size gives the same merged tokens.
    const std::string reference = emltest::mergeTextRuns(render(flowed).tokens);
    for (uint32_t size : {EML_MIN_TEXT_BUFFER, 61u, 97u}) {
        const TextResult cut = render(flowed, size);
        EXPECT_TRUE(cut.complete && cut.guardIntact);
        EXPECT_EQ(emltest::mergeTextRuns(cut.tokens), reference) << size;
    }
}
