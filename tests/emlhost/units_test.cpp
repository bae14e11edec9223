// units_test.cpp - emlhost's pieces that the binary cannot show exactly:
// decoders fed text cut at every byte, encoded-word joining, the mbox
// stream's seeks, name rules beyond the hostile fixture, collision
// numbering, globs, widths, the SHA-256 paths, and files put in place.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

#include "attachments.h"
#include "charset_conv.h"
#include "choose.h"
#include "display_width.h"
#include "emlhost_lib.h"
#include "file_output.h"
#include "mbox.h"
#include "message_text.h"
#include "run_support.h"
#include "safe_names.h"
#include "sha256.h"
#include "suggest.h"
#include "text_render.h"
#include "unicode_fold.h"
#include "write_behind.h"

namespace {

using namespace emlhost;
using namespace emlhost::tool;

// ---- the text loop ---------------------------------------------------------------

#ifdef EML_SCRIPT_PLUGIN
class CollectingSink final : public TextSink {
public:
    // The number counts write calls from 0: with 1 the first write is kept and the second throws.
    // The default -1 matches no call, since the counter starts at 0 and goes up.
    explicit CollectingSink(int failAt = -1) : failAt_(failAt) {}
    void write(std::string_view bytes) override {
        // The counter moves on before the throw, so the sink throws at one call only, and the
        // bytes of that call are not added to the text.
        if (writes_++ == failAt_) throw std::runtime_error("sink failed");
        text += bytes;
    }
    std::string text;

private:
    int failAt_;
    int writes_ = 0;
};

// All that a caller can observe of one rendering, kept together so that two runs of the same
// script can be compared field by field.
struct LoopOutcome {
    RenderResult result;
    std::string output;
    std::vector<int32_t> progress;
};

// Renders one script from its first byte and gathers what came out. Each call makes its own
// message, so runs with one and with two threads start from the same state.
LoopOutcome runScript(const std::string &script, TextMode mode, bool secondThread) {
    // Static, so the plug-in is loaded at the first call and shared by the later ones.
    static emlhost::Plugin plugin(EML_SCRIPT_PLUGIN);
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    emlhost::Message message(plugin, emlhost::InputStream::fromBytes(script));
    RenderSettings settings;
    settings.bufferSize = 1024;
    settings.mode = mode;
    settings.walkOnSecondThread = secondThread;
    CollectingSink sink;
    LoopOutcome outcome;
    // The callback fills one member of the outcome while the call is still working out another;
    // the percentages are kept in the order in which they are reported.
    outcome.result = renderText(message, settings, sink, [&outcome](int32_t percent) { outcome.progress.push_back(percent); });
    outcome.output = sink.text;
    return outcome;
}

// Writes one script line for each call number from the first up to, but not including, the last.
// The second column is the number times the step: calls(0, 12, 8) runs from 0 to 88 percent, and a
// step of 0 keeps it at 0.
std::string calls(int from, int to, int percentStep) {
    std::string script;
    for (int call = from; call < to; ++call) script += "0 " + std::to_string(call * percentStep) + " text 30\n";
    return script;
}

// The run on one thread is the reference. The second thread may change the timing, but not the
// result, the error, the text already written or the progress reported.
TEST(TextLoop, SecondThreadEndsEveryWayAsOneThreadDoes) {
    struct Case {
        const char *what;
        std::string script;
        const char *error;  // part of the error, or "" for success
    };
    // The last of these calls stands at 88 percent, which leaves room for the cases to go on at 97
    // without stepping back.
    const std::string run = calls(0, 12, 8);  // a dozen calls of 1024 bytes: the buffers go round
    // The failing cases put their bad line after the long run, apart from the one that fails at
    // once. Where a malformed call comes before a stall, the earlier error must be the one
    // reported, even if the later call has been fetched by then.
    const std::vector<Case> cases = {
        {"complete", run + "0 100 text 3\n", ""},
        {"malformed", run + "0 97 bad\n0 98 text 3\n0 100 text 3\n", "malformed token stream (at byte 29)"},
        {"malformed first", "0 0 bad\n0 100 text 3\n", "malformed"},
        {"status", run + "6 97 text 3\n0 100 text 3\n", "rendering the text"},
        {"percent", run + "0 150 text 3\n0 100 text 3\n", "progress 150%"},
        {"huge", run + "0 97 huge\n0 100 text 3\n", "more text than its buffer holds"},
        {"stalled", run + "0 97 empty\n", "no progress"},
        {"malformed before a stall", run + "0 97 bad\n0 97 empty\n", "malformed"},
    };
    for (const Case &c : cases) {
        for (TextMode mode : {TextMode::Readable, TextMode::Raw, TextMode::Tokens}) {
            SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(static_cast<int>(mode)));
            const LoopOutcome one = runScript(c.script, mode, false);
            const LoopOutcome two = runScript(c.script, mode, true);
            // A first character of 0 means an empty string, so this expects success exactly where
            // the case names no error.
            EXPECT_EQ(one.result.ok, *c.error == 0);
            // An empty text is found at position 0 of any string, so for the successful cases this
            // check passes by itself and the one above decides.
            EXPECT_NE(one.result.error.find(c.error), std::string::npos) << one.result.error;
            EXPECT_EQ(two.result.ok, one.result.ok);
            EXPECT_EQ(two.result.status, one.result.status);
            EXPECT_EQ(two.result.error, one.result.error);
            EXPECT_EQ(two.result.bytesWritten, one.result.bytesWritten);
            // Compared for the failing cases too: what reached the sink before the error must be
            // the same text, down to the last byte.
            EXPECT_EQ(two.output, one.output);
            EXPECT_EQ(two.progress, one.progress);
            // Only readable text has this form, and a failed run may stop before its first line.
            // Searching backwards from position 0 looks at that place alone, so this is a test for
            // a prefix.
            if (mode == TextMode::Readable && *c.error == 0) {
                EXPECT_EQ(one.output.rfind("caf\xc3\xa9\tcall 0 line 0 of the script\n", 0), 0u);
            }
        }
    }
}

// Fails the sink at its first and at its second write, with and without the second thread. An
// exception that leaves a thread's own function ends the process, so one thrown there would have
// to be carried over to the caller.
TEST(TextLoop, AnExceptionFromTheSinkReachesTheCaller) {
    emlhost::Plugin plugin(EML_SCRIPT_PLUGIN);
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    for (bool secondThread : {false, true}) {
        for (int failAt : {0, 1}) {
            // Three hundred calls at 0 percent leave plenty of text still to come when the sink
            // throws, so the loop is stopped in the middle of its work. A new message each time
            // keeps one broken run from touching the next.
            emlhost::Message message(plugin, emlhost::InputStream::fromBytes(calls(0, 300, 0) + "0 100 text 3\n"));
            RenderSettings settings;
            settings.bufferSize = 4096;
            settings.walkOnSecondThread = secondThread;
            CollectingSink sink(failAt);
            EXPECT_THROW(renderText(message, settings, sink), std::runtime_error) << secondThread << " " << failAt;
        }
    }
}
#endif

// ---- decoders ------------------------------------------------------------------

TEST(Decoder, TextCutAtAnyByteConvertsAsAWhole) {
    struct Case {
        const char *encoding;
        std::string bytes;
        std::string utf8;
    };
    // Stateful encodings are the hard ones here: a cut can fall inside an escape sequence, a pair
    // of bytes or a UTF-7 shift, and the decoder has to remember which. A cut must not add a
    // replacement character either, so the malformed texts are held to the same rule.
    const std::vector<Case> cases = {
        {"iso-2022-jp", "a\x1b$B2q5D\x1b(Bb\x1b$B$N\x1b(B\n", "a\u4f1a\u8b70b\u306e\n"},
        {"iso-2022-jp", "\x1b(J\\~\x1b$@$N\x1b(B~", "\u00a5\u203e\u306e~"},  // JIS X 0201 Roman, the older JIS X 0208
        {"gb2312", "\xc4\xe3x\xba\xc3", "\u4f60x\u597d"},
        {"shift_jis", "\x89\xef\x8b\x63x\x82\xcc", "\u4f1a\u8b70x\u306e"},
        {"utf-8", "\xc3\xa9t\xe2\x82\xac\xf0\x9f\x98\x80", "\u00e9t\u20ac\U0001F600"},
        {"windows-1251", "\xcf\xf0\xe8", "\u041f\u0440\u0438"},
        {"utf-7", "a+AOk-b", "a\u00e9b"},
        {"utf-7", "+ZeVnLIqe-", "\u65e5\u672c\u8a9e"},
        {"utf-7", "a+-b+2D3cAQ", "a+b\U0001F401"},
        // Malformed: one U+FFFD for each shift sequence that ends badly,
        // wherever the text is cut.
        {"utf-7", "x+C", "x\uFFFD"},
        {"utf-7", "+AGEA-y", "a\uFFFDy"},
        {"utf-7", "+2D0-z", "\uFFFDz"},
        {"utf-7", "+3AE-", "\uFFFD"},
        {"utf-7", "+ q", "\uFFFD q"},
        {"utf-7", "a\xe9+", "a\uFFFD\uFFFD"},
        // Aliases of the reader's table that iconv does not know by that name.
        {"ks_c_5601-1989", "\xc8\xb8\xc0\xc7x", "\ud68c\uc758x"},
        {"x-gbk", "\xc4\xe3\xb5\x76", "\u4f60\u7950"},
        {"x-x-big5", "\xa4\xa4\xa4\xe5", "\u4e2d\u6587"},
        {"unicode-1-1-utf-8", "\xc3\xa9", "\u00e9"},
    };
    for (const Case &c : cases) {
        // One decoder serves the whole case, so finishing a text must also bring it back to its
        // starting state. If a shift were left over, the next cut would begin in the wrong
        // character set.
        auto decoder = makeDecoder(encodingForMimeName(c.encoding));
        ASSERT_TRUE(decoder) << c.encoding;
        // The uncut text is checked first and ends the test if it is wrong, so a failure further
        // down is due to the cut.
        ASSERT_EQ(decodeToUtf8(*decoder, c.bytes), c.utf8) << c.encoding;
        // Runs from 1 to one less than the size, so neither piece is empty. With the two bytes C3
        // A9 the only cut gives C3 alone; the first feed must hold it back until A9 arrives.
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            std::string out;
            decoder->feed(std::string_view(c.bytes).substr(0, cut), out);
            decoder->feed(std::string_view(c.bytes).substr(cut), out);
            // Only here does the decoder learn that no more bytes follow, so an unfinished
            // sequence such as the one in "x+C" can become U+FFFD no sooner.
            decoder->finish(out);
            EXPECT_EQ(out, c.utf8) << c.encoding << " cut at " << cut;
        }
    }
}

TEST(Decoder, VectorAsciiChecksMatchTheByteLoops) {
    // Every length 0 to 200 at every alignment, with no byte from 0x80 up
    // or one (0x80 or 0xFF) at every place; the copy writes exactly its
    // bytes.
    std::vector<char> buffer(16 + 200);
    for (size_t length = 0; length <= 200; ++length) {
        for (size_t align = 0; align < 16; ++align) {
            // The last value, equal to the length, stands for a text without a high byte. That
            // lets the place double as the expected prefix length in each round.
            for (size_t place = 0; place <= length; ++place) {
                for (int high : {0x80, 0xFF}) {
                    // Fills the text with printable ASCII, 0x20 to 0x7E, and so wipes out the high
                    // byte of the round before. The alignment shifts the pattern, so the same
                    // bytes do not sit at the same places each time.
                    for (size_t i = 0; i < length; ++i) buffer[align + i] = static_cast<char>(' ' + (i * 7 + align) % 95);
                    if (place < length) buffer[align + place] = static_cast<char>(high);
                    const std::string_view text(buffer.data() + align, length);
                    ASSERT_EQ(asciiPrefix(text), asciiPrefixPortable(text)) << length << " " << align << " " << place;
                    ASSERT_EQ(asciiPrefix(text), place);
                    ASSERT_EQ(isAscii(text), isAsciiPortable(text)) << length << " " << align << " " << place;
                    ASSERT_EQ(isAscii(text), place == length);
                    // One guard byte stands before and one after the room for the copy, so a
                    // vector store that runs over either end changes a '#'.
                    std::vector<char> copy(length + 2, '#');
                    ASSERT_EQ(copyIfAscii(copy.data() + 1, text), place == length);
                    // Holds for both answers: the bytes are copied in full even when the text
                    // turns out not to be ASCII.
                    ASSERT_EQ(std::string_view(copy.data() + 1, length), text);
                    ASSERT_EQ(copy.front(), '#');
                    ASSERT_EQ(copy.back(), '#');
                    // Without a high byte the second value would only repeat the same check.
                    if (place == length) break;
                }
            }
        }
    }
}

TEST(Decoder, InvalidBytesBecomeReplacementCharacters) {
    const std::string fffd = "\uFFFD";
    auto utf8 = makeDecoder(encodingForMimeName("utf-8"));
    // The literal is split because b is a hexadecimal digit and would otherwise join the escape
    // before it. The two bytes at the end begin one character, so they give one U+FFFD, not two.
    EXPECT_EQ(decodeToUtf8(*utf8, "a\xff" "b\xe2\x82"), "a" + fffd + "b" + fffd);
    // Unlike a character cut short, these three bytes can begin no valid character, so each of
    // them is replaced by itself.
    EXPECT_EQ(decodeToUtf8(*utf8, "\xed\xa0\x80"), fffd + fffd + fffd) << "a surrogate";
    auto sjis = makeDecoder(encodingForMimeName("shift_jis"));
    EXPECT_EQ(decodeToUtf8(*sjis, "x\x82"), "x" + fffd) << "a lead byte at the end";
    // The line feed cannot be the second byte of a pair, so only the lead byte is replaced and the
    // line break survives.
    EXPECT_EQ(decodeToUtf8(*sjis, "\x82\nA"), fffd + "\nA");
    auto jis = makeDecoder(encodingForMimeName("iso-2022-jp"));
    EXPECT_EQ(decodeToUtf8(*jis, "\x1b(Zb"), "\x1b(Zb") << "an unknown escape sequence stays as it is";
    EXPECT_EQ(decodeToUtf8(*jis, "\x1b$B2"), fffd) << "half a pair at the end";
    // glibc's CP949 takes the bad pair A2 E8 whole (Windows' code page reads
    // A2 alone as bad); either way the text converts alike whole and byte
    // by byte, and what follows the pair is kept.
    auto korean = makeDecoder(encodingForMimeName("ks_c_5601-1987"));
    ASSERT_TRUE(korean);
    // Joined from two literals because A and B are hexadecimal digits and would be read as part of
    // the last escape.
    const std::string pairThenLetters = std::string("\xa2\xe8") + "AB";
    for (const std::string &text : {std::string("a\xa2\xe8"), pairThenLetters, std::string("\xa2\xe8\xa2\xe8")}) {
        std::string piecewise;
        // Each feed sees a single byte, the hardest way to cut the text: the decoder has to keep
        // the first half of a pair from one call to the next.
        for (char c : text) korean->feed(std::string_view(&c, 1), piecewise);
        korean->finish(piecewise);
        EXPECT_EQ(piecewise, decodeToUtf8(*korean, text));
    }
    // Only the last two characters are compared, as the number of replacement characters before
    // them depends on the platform's converter.
    const std::string converted = decodeToUtf8(*korean, pairThenLetters);
    EXPECT_EQ(converted.substr(converted.size() - 2), "AB") << "the letters after the pair are kept";
#ifndef _WIN32
    EXPECT_EQ(decodeToUtf8(*korean, "a\xa2\xe8"), "a" + fffd) << "glibc: an error that takes both bytes";
#endif
    EXPECT_FALSE(makeDecoder(encodingForMimeName("no-such-charset")));
}

// ---- encoded words ------------------------------------------------------------

TEST(EncodedWords, DecodedJoinedAndConverted) {
    // The message's charset is windows-1252 in every case.
    struct Case {
        std::string raw;
        std::string utf8;
    };
    // In the first case each word holds half of a character, so the bytes of neighbouring words in
    // the same charset must be joined before they are converted, and the charset names compared
    // without case. For raw bytes the amount of evidence counts: two bytes of an unfinished UTF-8
    // character are read as UTF-8, a lone C3 as windows-1252.
    const std::vector<Case> cases = {
        {"=?utf-8?Q?caf=C3?= =?UTF-8?Q?=A9?=", "caf\u00e9"},                     // a character split over two words
        {"=?iso-8859-1?Q?a?=  =?windows-1251?B?z/Do?=", "a\u041f\u0440\u0438"},  // blank between words dropped
        {"x =?iso-8859-2?Q?=B9?= y", "x \u0161 y"},                              // text around a word kept
        {"=?utf-8*en?Q?hi_there?=", "hi there"},                                 // a language after the charset
        {"=?bogus?Q?=E9?=", "\u00e9"},                                           // unknown charset: the message's
        {"=?utf-8?X?abc?= plain", "=?utf-8?X?abc?= plain"},                      // not an encoded word
        {"Caf\xe9", "Caf\u00e9"},                                                // 8-bit text from the message charset
        {"\x1b$B2q5D\x1b(B", "\u4f1a\u8b70"},                                    // raw ISO-2022-JP
        {"\xe6\x97\xa5\xe6\x9c", "\u65e5\uFFFD"},                                // UTF-8 cut inside a character
        {"ab\xe6\x9c", "ab\uFFFD"},                                              // two bytes of one after ASCII
        {"Caf\xc3", "Caf\u00c3"},                                                // one byte after ASCII: the charset's
    };
    for (const Case &c : cases) EXPECT_EQ(messageTextToUtf8(c.raw, EML_CHARSET_WINDOWS_1252), c.utf8) << c.raw;
    // The same kind of word passes through untouched when the caller asks to keep encoded words.
    EXPECT_EQ(messageTextToUtf8("=?utf-8?Q?a?=", EML_CHARSET_WINDOWS_1252, EncodedWords::Keep), "=?utf-8?Q?a?=");
}

// ---- names --------------------------------------------------------------------

TEST(SafeNames, RulesBeyondTheFixture) {
    const std::string longName(300, 'x');
    // The limit is 200 bytes, not characters. The name with ".tar" keeps 196 + 4 bytes; 199
    // letters and a two-byte letter make 201, so that letter goes whole and 199 remain. An
    // extension too long to keep is cut itself: 150 + 1 + 49 is 200 again.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CON .txt", "_CON .txt"},
        {"nul.tar.gz", "_nul.tar.gz"},
        {"COM10.txt", "COM10.txt"},
        {"Aux", "_Aux"},
        {"a..b", "a.b"},
        {"...", "attachment-3"},
        {std::string("a\0b", 3), "a_b"},
        {"dir\\..\\..\\x.exe", "x.exe"},
        {"trailing/", "attachment-3"},
        {longName, std::string(200, 'x')},
        {longName + ".tar", std::string(196, 'x') + ".tar"},
        {std::string(199, 'x') + "\u00e9", std::string(199, 'x')},  // never half a character
        {"COM0.txt", "_COM0.txt"},
        {"lpt9", "_lpt9"},
        {"COM\u00b9.log", "_COM\u00b9.log"},
        {"lpt\u00b3", "_lpt\u00b3"},
        {"conin$.txt", "_conin$.txt"},
        {"CONOUT$", "_CONOUT$"},
        {"CONIN", "CONIN"},
        {"..bashrc", "_bashrc"},
        {"a\u0085b\u200bc\u200fd\u2066e\ufeff.txt", "a_b_c_d_e_.txt"},
        {"x\xff\xfey", "x\uFFFD\uFFFDy"},
        {std::string(150, 'a') + "." + std::string(100, 'b'), std::string(150, 'a') + "." + std::string(49, 'b')},
    };
    for (const auto &[raw, safe] : cases) {
        // The 3 shows up only where nothing usable is left of the name, as in "attachment-3".
        EXPECT_EQ(makeSafeFileName(raw, 3), safe) << raw;
        // Cleaning a second time must change nothing. A rule whose result another rule would
        // alter, such as a cut that leaves a reserved name, would show here.
        EXPECT_EQ(makeSafeFileName(safe, 3), safe) << "a safe name stays as it is: " << safe;
    }
}

// Two names with the same key count as the same name. The key therefore has to even out both
// letter case and the different ways to spell one accented letter.
TEST(SafeNames, CaselessKeysFoldCaseAndNormalise) {
    EXPECT_EQ(caselessKey("\u00c4.TXT"), caselessKey("a\u0308.txt"));
    EXPECT_EQ(caselessKey("\u1e9e"), "ss") << "capital sharp s folds to ss";
    EXPECT_EQ(caselessKey("\u0130"), "i\u0307") << "dotted capital I";
    EXPECT_EQ(caselessKey("\u1100\u1161\u11a8"), "\uac01") << "Hangul jamo compose";
    // Accents are not folded away, so names that differ only by one stay different.
    EXPECT_NE(caselessKey("\u00e5"), caselessKey("a"));
    EXPECT_EQ(toNfc("a\u0323\u0302"), "\u1ead") << "marks in canonical order, then composed";
    // The dot below sorts before the circumflex whichever comes first in the input, so both
    // spellings end in the same single character.
    EXPECT_EQ(toNfc("a\u0302\u0323"), "\u1ead");
    EXPECT_EQ(toNfd("\u1ead"), "a\u0323\u0302");
    EXPECT_EQ(toNfc("\u212b"), "\u00c5") << "a singleton";
    // Here composing leaves two characters where there was one: the character is taken apart and
    // not put together again.
    EXPECT_EQ(toNfc("\u0f73"), "\u0f71\u0f72") << "a composition exclusion";
}

// Each claim also takes the name it returns, so the order of these calls decides the numbers
// expected.
TEST(SafeNames, CollisionsGetNumbersIgnoringCase) {
    NameAllocator names;
    names.reserve("message.txt");
    // The number goes before the extension, and the new name keeps its own capitals although it
    // clashed with a name in small letters.
    EXPECT_EQ(names.claim("Message.TXT"), "Message-1.TXT");
    EXPECT_EQ(names.claim("a.txt"), "a.txt");
    EXPECT_EQ(names.claim("a-1.txt"), "a-1.txt");
    // Clashes with "a.txt"; number 1 is already held by the "a-1.txt" claimed above, so the search
    // moves on to 2, and the next claim gets 3.
    EXPECT_EQ(names.claim("A.txt"), "A-2.txt");
    EXPECT_EQ(names.claim("a.txt"), "a-3.txt");
    const std::string longName = std::string(196, 'y') + ".pdf";
    EXPECT_EQ(names.claim(longName), longName);
    // The stem gives up two letters to make room for the number: 194 + 2 + 4 is 200.
    EXPECT_EQ(names.claim(longName), std::string(194, 'y') + "-1.pdf") << "still 200 bytes at most";
    // The first claim gets the plain name and the others 1 to 9999, so the next is 10000. Trying
    // every number from 1 again for each claim would take some fifty million look-ups here.
    for (int i = 0; i < 10000; ++i) names.claim("many");
    EXPECT_EQ(names.claim("many"), "many-10000");
}

// ---- choosing, widths, words ------------------------------------------------------

TEST(Globs, MatchLikeTheShellWithoutCase) {
    struct Case {
        const char *pattern;
        const char *text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.pdf", "report.pdf", true},
        {"*.pdf", "REPORT.PDF", true},
        {"*.pdf", "report.pdf.exe", false},
        {"r*t.*", "report.txt", true},
        {"*", "", true},
        {"?", "", false},
        {"?.txt", "\u00e9.txt", true},
        {"??.txt", "\u00e9.txt", false},
        {"[a-c]*", "beta", true},
        {"[!a-c]*", "beta", false},
        {"[A-C]x", "bx", true},
        {"file[", "file[", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"\u8cc7*", "\u8cc7\u6599.pdf", true},
    };
    for (const Case &c : cases) EXPECT_EQ(globMatches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
    EXPECT_EQ(typeOfName("Photo.JPEG"), "image/jpeg");
    // Only the last extension decides, so the inner ".tar" plays no part.
    EXPECT_EQ(typeOfName("archive.tar.gz"), "application/gzip");
    EXPECT_EQ(typeOfName("noextension"), "application/octet-stream");
}

// Widths are columns on a terminal, neither bytes nor characters: the two ideographs take six
// bytes and four columns.
TEST(Widths, EastAsianWideAndCombiningCharacters) {
    EXPECT_EQ(displayWidth("abc"), 3u);
    EXPECT_EQ(displayWidth("\u8cc7\u6599"), 4u);        // CJK ideographs
    EXPECT_EQ(displayWidth("\u30ab\uff71"), 3u);        // katakana wide, halfwidth katakana narrow
    EXPECT_EQ(displayWidth("e\u0301"), 1u);             // combining acute
    // The leading consonant takes both columns; the vowel and the final consonant are drawn into
    // the same cell and add none.
    EXPECT_EQ(displayWidth("\u1100\u1161\u11a8"), 2u);  // a Hangul syllable from its jamo
    EXPECT_EQ(displayWidth("\uac00"), 2u);              // precomposed Hangul
    EXPECT_EQ(displayWidth("\U0001F600"), 2u);          // an emoji
    EXPECT_EQ(displayWidth("a\u200bb"), 2u);            // zero width space
    EXPECT_EQ(displayWidth("\xff"), 1u);                // a broken byte, shown as one U+FFFD
}

TEST(Suggestions, TheNearestNameOrNone) {
    const std::vector<std::string> commands = {"list", "text", "extract", "meta", "batch"};
    EXPECT_EQ(nearestName("lst", commands), "list");
    EXPECT_EQ(nearestName("extarct", commands), "extract");
    EXPECT_EQ(nearestName("bacth", commands), "batch");
    // Nothing in the list is close enough, and an empty answer is better than a misleading
    // suggestion.
    EXPECT_EQ(nearestName("frobnicate", commands), "");
    // Counting edits alone would choose "--stdout", which is 5 away while the right option is 9
    // away. A name that begins with what was typed has to win over that.
    EXPECT_EQ(nearestName("--skip", {"--skip-existing", "--stdout"}), "--skip-existing");
}

// The kind is judged from the first line, and the mailbox test comes before the header test:
// "From" followed by a blank is a mailbox line even when a colon comes later.
TEST(Content, MessagesMailboxesAndTheRest) {
    EXPECT_EQ(classifyContent("Return-Path: <a@b>\r\nTo: x\r\n"), Content::Message);
    EXPECT_EQ(classifyContent("From     : John Doe\n"), Content::Mailbox) << "a mailbox line, as the splitter reads it";
    EXPECT_EQ(classifyContent("Subject : obsolete blanks\n"), Content::Message);
    EXPECT_EQ(classifyContent("From a@b Mon Jan  1 00:00:00 2024\n"), Content::Mailbox);
    for (const char *other :
         {"", "\r\nSubject: x", "# a heading\n", "Copyright (c) 2024\n", "no colon here\n", ": x\n"})
        EXPECT_EQ(classifyContent(other), Content::Other) << other;
}

// The SHA instructions, where the processor has them, against the portable
// rounds: every length around the block size, fed whole and in two pieces.
TEST(Sha256Test, InstructionsMatchThePortableRounds) {
    std::string bytes(300, '\0');
    // The odd factor makes the pattern run through all 256 byte values before it repeats, so
    // neighbouring blocks differ and a mix-up between them changes the hash.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    // Goes past four blocks of 64 bytes and covers the turning points of the padding: 55 bytes
    // still fit into one block with their length, 56 need a second.
    for (size_t length = 0; length <= bytes.size(); ++length) {
        emlhost::Sha256 portable(false);
        portable.update(bytes.data(), length);
        const std::string expected = portable.hex();
        // The step gives five cuts at most: for 300 bytes it is 61, with cuts at 0, 61, 122, 183
        // and 244. The cut at 0 also checks that an empty update changes nothing.
        for (size_t cut = 0; cut <= length; cut += length / 5 + 1) {
            emlhost::Sha256 fast;
            fast.update(bytes.data(), cut);
            fast.update(bytes.data() + cut, length - cut);
            ASSERT_EQ(fast.hex(), expected) << length << " cut at " << cut;
        }
    }
    // Known results tie the hash to the standard; the loops above show only that the two ways
    // agree with each other.
    EXPECT_EQ(emlhost::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(emlhost::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- mbox stream ----------------------------------------------------------------

class MboxStreamTest : public ::testing::Test {
protected:
    // Reads from an absolute position and trims the text to what arrived, so a short read shows as
    // a shorter text. A failed seek gives -1 and leaves the text as it was; a failed read leaves
    // it empty.
    static int32_t read(HostStream *stream, int32_t offset, std::string &out, int32_t count) {
        if (!stream->seek(stream, offset, 0)) return -1;
        out.assign(static_cast<size_t>(count), '\0');
        const int32_t got = stream->read(stream, out.data(), count);
        out.resize(static_cast<size_t>(got > 0 ? got : 0));
        return got;
    }
};

TEST_F(MboxStreamTest, EverySeekLandsOnTheUnquotedByte) {
    emlhost_test::ScratchFolder scratch;
    // One ">" goes from each quoted line, so ">>From y" keeps its second. A line of just "From"
    // has no blank after it and starts no message. The empty line before the second "From " line
    // separates the messages and belongs to neither.
    const std::string box =
        "From a Mon Jan  1 00:00:00 2024\n"
        "Subject: one\n\n>From x\n>>From y\nFrom\n\n"
        "From b Mon Jan  1 00:00:00 2024\n"
        "Subject: two\n\n>From z\n";
    emlhost_test::writeBytes(scratch / "box", box);
    ASSERT_TRUE(looksLikeMbox(scratch / "box"));
    std::vector<MboxMessage> messages;
    std::string error;
    ASSERT_TRUE(scanMbox(scratch / "box", messages, error)) << error;
    ASSERT_EQ(messages.size(), 2u);
    const std::vector<std::string> unquoted = {"Subject: one\n\nFrom x\n>From y\nFrom\n", "Subject: two\n\nFrom z\n"};
    for (size_t m = 0; m < messages.size(); ++m) {
        auto stream = MboxMessageStream::open(scratch / "box", messages[m], error);
        ASSERT_TRUE(stream);
        HostStream *raw = stream->raw();
        ASSERT_TRUE(raw->open(raw));
        const std::string &expected = unquoted[m];
        const auto size = static_cast<int32_t>(expected.size());
        // Each removed ">" moves the rest of the message by one: offset 14 of the first text lies
        // 15 bytes into the message in the file. The last offset is the size itself, where a read
        // must give nothing.
        for (int32_t offset = 0; offset <= size; ++offset) {
            // One byte, a few that can straddle a removed character, and more than either message
            // holds, so that the read must stop at the message's end and not run into the next
            // one.
            for (int32_t count : {1, 3, 64}) {
                std::string got;
                read(raw, offset, got, count);
                EXPECT_EQ(got, expected.substr(static_cast<size_t>(offset), static_cast<size_t>(count)))
                    << "message " << m << " offset " << offset << " count " << count;
            }
        }
        raw->close(raw);
    }
}

// ---- new files ------------------------------------------------------------------

// Writes of every size, small ones and ones larger than any buffer, across
// the switch to the write-behind thread: the file holds exactly the bytes.
TEST(NewFileTest, LargeFilesComeOutWhateverTheWriteSizes) {
    emlhost_test::ScratchFolder scratch;
    std::string expected;
    // Three mebibytes, so that even the largest fixed piece, one mebibyte, takes several writes.
    for (size_t i = 0; expected.size() < (3u << 20); ++i) expected.push_back(static_cast<char>((i * 7919) >> 3));
    for (bool named : {false, true})
        for (size_t piece : {size_t{1}, size_t{4096}, size_t{65535}, size_t{70000}, size_t{1} << 20, expected.size()}) {
            // A name of its own for each size and mode, as a name already taken would be refused
            // at the commit.
            const auto path = scratch / ("out-" + std::to_string(piece) + (named ? "-named" : ""));
            OutputError error;
            bool kept = false;
            FileSettings settings;
            settings.hash = true;
            settings.namedTemporary = named;
            auto file = NewFile::create(path, settings, error, kept);
            ASSERT_TRUE(file) << error.text;
            // The last piece is clipped to what is left: in steps of 70000 the forty-fifth write
            // has 65728 bytes.
            for (size_t at = 0; at < expected.size(); at += piece)
                file->write(std::string_view(expected).substr(at, piece));
            EXPECT_EQ(file->size(), expected.size());
            EXPECT_FALSE(std::filesystem::exists(path)) << "the name is taken only once the file is complete";
            ASSERT_TRUE(file->commit(error)) << error.text;
            EXPECT_EQ(emlhost_test::readBytes(path), expected) << "pieces of " << piece;
            // The hash is built up while the pieces are written, so it must not depend on how they
            // were divided.
            EXPECT_EQ(file->sha256(), emlhost::sha256(expected)) << "pieces of " << piece;
        }
}

TEST(NewFileTest, AnUncommittedLargeFileIsRemoved) {
    emlhost_test::ScratchFolder scratch;
    const auto path = scratch / "partial";
    OutputError error;
    bool kept = false;
    for (bool named : {false, true}) {
        FileSettings settings;
        settings.namedTemporary = named;
        auto file = NewFile::create(path, settings, error, kept);
        ASSERT_TRUE(file) << error.text;
        file->write(std::string(1u << 20, 'x'));
        // Destroying the object without a commit is what removes the data, so this has to happen
        // before the folder is looked at.
        file.reset();
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "neither the file nor its temporary is left";
    }
}

// A taken name: refused, kept, or replaced (a link itself, never its target).
TEST(NewFileTest, TakenNamesAreRefusedKeptOrReplaced) {
    emlhost_test::ScratchFolder scratch;
    for (bool named : {false, true}) {
        const auto path = scratch / (named ? "taken-named" : "taken");
        emlhost_test::writeBytes(path, "old");
        FileSettings settings;
        settings.namedTemporary = named;
        OutputError error;
        bool kept = false;
        // With the default settings a taken name does not stop the creation; the refusal comes at
        // the commit, with the old content still in place.
        auto refused = NewFile::create(path, settings, error, kept);
        ASSERT_TRUE(refused);
        refused->write("new");
        EXPECT_FALSE(refused->commit(error));
        EXPECT_NE(error.text.find("exists; not replaced (use --force"), std::string::npos) << error.text;
        settings.existing = Existing::Keep;
        // Keeping the old file also returns nothing, just as an error would; the flag is what
        // tells the two apart.
        EXPECT_FALSE(NewFile::create(path, settings, error, kept));
        EXPECT_TRUE(kept);
        settings.existing = Existing::Replace;
        auto replacing = NewFile::create(path, settings, error, kept);
        ASSERT_TRUE(replacing);
        replacing->write("new");
        EXPECT_TRUE(replacing->commit(error)) << error.text;
        EXPECT_EQ(emlhost_test::readBytes(path), "new");
    }
    // Counted after the loop, when the refused files of both rounds have been destroyed too. What
    // remains is the one finished file of each round.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), std::filesystem::directory_iterator()),
              2)
        << "no temporary is left";
#ifndef _WIN32
    const auto target = scratch / "target", link = scratch / "link";
    emlhost_test::writeBytes(target, "target");
    std::filesystem::create_symlink(target, link);
    FileSettings settings;
    settings.existing = Existing::Replace;
    OutputError error;
    bool kept = false;
    auto file = NewFile::create(link, settings, error, kept);
    ASSERT_TRUE(file);
    file->write("file");
    EXPECT_TRUE(file->commit(error)) << error.text;
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(emlhost_test::readBytes(link), "file");
    EXPECT_EQ(emlhost_test::readBytes(target), "target");
#endif
}

#ifndef _WIN32
// A failed write on the second thread is reported by the next hand-over or
// by the drain, with its errno.
TEST(WriteBehindTest, AFailedWriteIsReported) {
    // Writes to this Linux device fail with "no space left", which gives a failing write without
    // filling a disk.
    const int descriptor = ::open("/dev/full", O_WRONLY);
    if (descriptor < 0) GTEST_SKIP() << "no /dev/full";
    {
        // The inner block ends the object, and with it its use of the descriptor, before the
        // descriptor is closed.
        WriteBehind behind(descriptor, 1024);
        std::memset(behind.buffer(), 'a', behind.capacity());
        // Handing over the first buffer succeeds because the write itself has yet to happen; its
        // failure can only be seen later.
        EXPECT_TRUE(behind.submit(behind.capacity()));
        int error = 0;
        EXPECT_FALSE(behind.drain(error));
        EXPECT_EQ(error, ENOSPC);
        EXPECT_FALSE(behind.submit(10)) << "nothing more is written after a failure";
    }
    ::close(descriptor);
}

// A file that cannot be written past a limit (EFBIG, as under ulimit -f):
// the error is the system's, with the file; the reader stops decoding
// soon after (its input reports the end of the data); no file is left;
// and the next extraction of the same message reads again.
TEST(ExtractionTest, AFailedWriteStopsTheDecodingAndSaysWhy) {
    emlhost_test::ScratchFolder scratch;
    const std::string payload(8u << 20, 'p');
    const std::string bytes = emlhost_test::messageWith("big", {{"big.bin", payload}, {"small.txt", "small\n"}});
    emlhost::Message message(emlhost::defaultPlugin(), emlhost::InputStream::fromBytes(bytes));
    ASSERT_TRUE(message.ok());
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a file grows past the limit. Ignored, it lets
    // the write fail with EFBIG, which is the error under test.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without special rights.
    limit.rlim_cur = 1u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Opening the message has already read some of it, so the count is taken as a difference from
    // here.
    const uint64_t before = message.input().bytesDelivered();
    NameAllocator names;
    const ExtractionReport report = extractAttachments(message, {1, 2}, scratch.path(), names, ExtractionSettings{});
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the signal are restored before the first check that can leave the test, or
    // later tests would run under them.
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("big.bin: could not be written (" + std::string(std::strerror(EFBIG)) + ")"),
              std::string::npos)
        << report.errors[0];
    // Writing stops at one mebibyte of eight, so an input that is cut off soon after delivers far
    // less than half of the message.
    EXPECT_LT(message.input().bytesDelivered() - before, bytes.size() / 2) << "decoding went on after the failure";
    // The failure of the first attachment does not end the extraction: the second is decoded from
    // the same message and written.
    ASSERT_EQ(report.written.size(), 1u);
    EXPECT_EQ(report.written[0].name, "small.txt");
    EXPECT_EQ(emlhost_test::treeContents(scratch.path()).size(), 1u) << "no partial file is left";
}
#endif

}  // namespace
