// hostile_test.cpp - emlhost pointed at untrusted messages and folders:
// what reaches a terminal, JSON, the names of the files it writes, names
// cut inside a character, write errors, and the memory a huge message
// costs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_support.h"

namespace {

namespace fs = std::filesystem;
using emlhost_test::fixture;
using emlhost_test::messageWith;
using emlhost_test::plainMessage;
using emlhost_test::readBytes;
using emlhost_test::RunOptions;
using emlhost_test::runEmlhost;
using emlhost_test::runEmlhostWith;
using emlhost_test::ScratchFolder;
using emlhost_test::writeBytes;
using Json = nlohmann::json;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string path(const fs::path &p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// Bytes a terminal acts on: C0 controls but tab, line feed and (for the
// raw ISO-2022 text) nothing else, DEL, and C1 controls in UTF-8.
std::string controlsIn(const std::string &text) {
    std::string found;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80;
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F || c1) found += std::to_string(byte) + " ";
    }
    return found;
}

#ifndef _WIN32
RunOptions onTerminal() {
    RunOptions options;
    options.terminal = true;
    return options;
}

// A file name found in a folder, an error and a name in a message reach a
// terminal (standard output and standard error) only through the filter.
TEST(Terminals, NothingFromInputsDrivesTheTerminal) {
    ScratchFolder scratch;
    const fs::path in = scratch.path() / "in2";
    fs::create_directories(in);
    const std::string title = "e\x1b]0;PWNED\x07\x1b[2J";
    writeBytes(in / (title + ".eml"), "not a message\n");
    writeBytes(in / (title + "2.eml"), plainMessage("x", "y\n"));
    fs::create_directories(in / (title + "3.eml"));
    writeBytes(in / "empty.eml", "From: a@example.org\r\n");  // rejected: its label is in the summary
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-v", "batch", path(in), "--out", scratch / "o2", "--no-progress"},
             {"-v", "list", path(in)},
             {"-v", "extract", path(in), "-d", scratch / "o3"},
             {"meta", path(in / (title + "2.eml")), path(in / "missing\x1b[2J")},
             {"text", "--raw", path(in / (title + "2.eml")), path(in / (title + "2.eml"))},
             {"text", "--tokens", path(in / (title + "2.eml")), path(in / (title + "2.eml"))},
             {"extract", fixture("disguised_names.eml"), "-d", scratch / ("o4" + title)},
             {"list", fixture("disguised_names.eml")},
             {"meta", "-f", "Subject", fixture("disguised_names.eml")}}) {
        const auto run = runEmlhostWith(args, onTerminal());
        EXPECT_EQ(controlsIn(run.out), "") << args[0] << " " << args[1] << ":\n" << run.out;
        EXPECT_FALSE(contains(run.out, "\u202e")) << args[1];
    }
    const auto list = runEmlhostWith({"list", fixture("disguised_names.eml")}, onTerminal());
    EXPECT_TRUE(contains(list.out, "report<U+202E>txt.exe")) << list.out;
    EXPECT_TRUE(contains(list.out, "c1\uFFFD31m.txt")) << list.out;
}

// Readable text shows the message's controls as U+FFFD and bidi controls
// by name; --raw text keeps the bytes and ISO-2022 designations but no
// other control.
TEST(Terminals, TextAndRawTextOnATerminal) {
    ScratchFolder scratch;
    writeBytes(scratch / "esc.eml",
               "From: a@example.org\r\nSubject: esc\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n"
               "clear\x1b[2Jtitle\x1b]0;PWNED\x07 bell\x07 del\x7f c1\xc2\x9b\r\n"
               "jis \x1b$B$3$s\x1b(B end \xe2\x80\xae"
               "fdp.exe\r\n");
    const auto text = runEmlhostWith({"text", "--no-headers", scratch / "esc.eml"}, onTerminal());
    EXPECT_EQ(controlsIn(text.out), "") << text.out;
    EXPECT_TRUE(contains(text.out, "jis \u3053\u3093 end")) << text.out;
    const auto raw = runEmlhostWith({"text", "--raw", "--no-headers", scratch / "esc.eml"}, onTerminal());
    EXPECT_FALSE(contains(raw.out, "\x1b[")) << raw.out;
    EXPECT_FALSE(contains(raw.out, "\x1b]")) << raw.out;
    EXPECT_FALSE(contains(raw.out, "\x07")) << raw.out;
    EXPECT_FALSE(contains(raw.out, "\x7f")) << raw.out;
    EXPECT_TRUE(contains(raw.out, "jis \x1b$B$3$s\x1b(B end")) << "ISO-2022 designations are kept";
    EXPECT_TRUE(contains(raw.out, "\xc2\x9b")) << "raw bytes above 0x7F are the charset's";
    // Not on a terminal, --raw is the bytes as they are.
    const auto piped = runEmlhost({"text", "--raw", "--no-headers", scratch / "esc.eml"});
    EXPECT_TRUE(contains(piped.out, "clear\x1b[2Jtitle")) << piped.out;
}
#endif

// JSON escapes every control character, DEL and the hidden format
// characters; a parser gets the same strings back.
TEST(Terminals, JsonEscapesEveryControlCharacter) {
    ScratchFolder scratch;
    writeBytes(scratch / "del.eml",
               "From: a@example.org\r\nSubject: a\x7f"
               "b =?utf-8?Q?c1=C2=9B?=\r\n\r\nx\r\n");
    const auto list = runEmlhost({"list", "--json", fixture("disguised_names.eml")});
    const auto meta = runEmlhost({"meta", "--json", "-f", "Subject", scratch / "del.eml"});
    const auto batch = runEmlhost({"batch", "--json", fixture("disguised_names.eml"), "--out", scratch / "out"});
    for (const auto *run : {&list, &meta, &batch}) {
        EXPECT_EQ(controlsIn(run->out), "") << run->out;
        EXPECT_FALSE(contains(run->out, "\u202e")) << run->out;
    }
    EXPECT_TRUE(contains(list.out, "c1\\u009b31m.txt")) << list.out;
    EXPECT_TRUE(contains(list.out, "report\\u202etxt.exe")) << list.out;
    EXPECT_EQ(Json::parse(list.out)["items"][5]["name"], "report\u202etxt.exe");
    EXPECT_TRUE(contains(meta.out, "a\\u007fb")) << meta.out;
    EXPECT_EQ(Json::parse(meta.out)["fields"][0]["value"],
              "a\x7f"
              "b c1\u009b");
    EXPECT_TRUE(contains(readBytes(scratch.path() / "out" / "manifest.jsonl"), "\"status\":\"done\""));
    EXPECT_EQ(controlsIn(readBytes(scratch.path() / "out" / "manifest.jsonl")), "");
}

// ---- links ----------------------------------------------------------------------

#ifndef _WIN32
// Below --out nothing is followed at any depth: a link where the folder of
// a walked subfolder goes fails its messages (their folders are not made
// through it), a link in the manifest's place is refused, and with
// --force each link itself is replaced.
TEST(Links, NoLinkBelowTheOutputFolderIsFollowedAtAnyDepth) {
    ScratchFolder scratch;
    const fs::path in = scratch.path() / "in", out = scratch.path() / "out", victim = scratch.path() / "victim";
    fs::create_directories(in / "sub");
    fs::create_directories(out);
    fs::create_directories(victim);
    writeBytes(victim / "v.txt", "precious");
    writeBytes(in / "sub" / "a.eml", readBytes(emlhost_test::sample()));
    fs::create_directory_symlink("../victim", out / "sub");
    fs::create_symlink(victim / "v.txt", out / "manifest.jsonl");
    const auto refused = runEmlhost({"batch", path(in), "--out", path(out), "--no-progress"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_TRUE(contains(refused.out, "messages:    1 (0 rejected, 1 with errors)")) << refused.out;
    EXPECT_TRUE(contains(refused.out, "sub: is a symbolic link; not followed")) << refused.out;
    EXPECT_TRUE(contains(refused.err, "manifest.jsonl: is a symbolic link; not followed")) << refused.err;
    EXPECT_EQ(emlhost_test::treeContents(victim), (std::map<std::string, std::string>{{"v.txt", "precious"}}));
    const auto forced = runEmlhost({"batch", path(in), "--out", path(out), "--no-progress", "--force"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.out << forced.err;
    EXPECT_FALSE(fs::is_symlink(out / "sub"));
    EXPECT_FALSE(fs::is_symlink(out / "manifest.jsonl"));
    EXPECT_TRUE(fs::is_regular_file(out / "sub" / "a.eml" / "message.txt"));
    EXPECT_EQ(emlhost_test::treeContents(victim), (std::map<std::string, std::string>{{"v.txt", "precious"}}));
}
#endif

// ---- errors ---------------------------------------------------------------------

#ifndef _WIN32
// A write that fails (EFBIG under ulimit -f) is said with the system's
// words and the file, for extract and for batch; no part of the file is left.
TEST(Errors, AFailedWriteIsSaidWithTheSystemsWords) {
    ScratchFolder scratch;
    writeBytes(scratch / "big.eml", messageWith("big", {{"big.bin", std::string(6u << 20, 'b')}}));
    RunOptions limited;
    limited.fileSizeLimit = 1u << 20;
    const auto extract = runEmlhostWith({"extract", scratch / "big.eml", "-d", scratch / "x"}, limited);
    EXPECT_EQ(extract.exitStatus, 1);
    EXPECT_TRUE(contains(extract.err, "big.bin: could not be written (File too large); no file was left"))
        << extract.err;
    EXPECT_TRUE(fs::is_empty(scratch.path() / "x"));
    const auto batch = runEmlhostWith({"batch", scratch / "big.eml", "--out", scratch / "b", "--no-progress"}, limited);
    EXPECT_EQ(batch.exitStatus, 1);
    EXPECT_TRUE(contains(batch.out, "big.bin: could not be written (File too large)")) << batch.out;
    EXPECT_FALSE(fs::exists(scratch.path() / "b" / "big.eml" / "big.bin"));
}
#endif

// ---- names ----------------------------------------------------------------------

// Each name of the fixture, in item order, and the file it must become:
// the rules hold for the final name, after the cut and the prefix.
TEST(Names, TheRulesHoldForTheFinalName) {
    // The flat view cuts the long Japanese name at 259 bytes, inside a
    // character and before its extension; the tree view gives it whole.
    std::string japanese;
    for (int i = 0; i < 8; ++i) japanese += "日本語の長いファイル名";
    for (const bool flat : {true, false}) {
        ScratchFolder scratch;
        const fs::path out = scratch.path() / "out";
        std::vector<std::string> args = {"extract", fixture("disguised_names.eml"), "-d", path(out)};
        if (flat) args.insert(args.begin(), "--flat");
        const auto run = runEmlhost(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::vector<std::string> expected = {
            "c1_31m.txt",                      // a raw C1 control
            "c1q_31m.txt",                     // one from an encoded word
            std::string(195, 'a') + ".txt",    // the cut left "a..txt"
            "_CON ." + std::string(193, 'x'),  // the prefix made it 201 bytes, the cut ended it in a space
            "report_txt.exe",                  // a bidi override
            "_bashrc",                         // a dot file
            // cut to 200 bytes at a character boundary (the extension kept when there is one)
            flat ? japanese.substr(0, 198) : japanese.substr(0, 195) + ".pdf",
        };
        const auto tree = emlhost_test::treeContents(out);
        EXPECT_EQ(tree.size(), expected.size());
        for (const std::string &name : expected)
            EXPECT_TRUE(tree.count(name)) << name << " (" << name.size() << " bytes" << (flat ? ", flat)" : ", tree)");
    }
}

// Names that differ only in case or normalisation are one name: with
// --force the second must not replace the first.
TEST(Names, DuplicatesAfterCaseFoldingAndNormalisation) {
    ScratchFolder scratch;
    const fs::path out = scratch.path() / "out";
    writeBytes(scratch / "same.eml", messageWith("same", {{"\u00c4.txt", "upper"},
                                                          {"\u00e4.txt", "lower"},
                                                          {"\u00e9.txt", "composed"},
                                                          {"e\u0301.txt", "decomposed"},
                                                          {"STRASSE.txt", "ss"},
                                                          {"stra\u00dfe.txt", "sharp s"}}));
    const auto run = runEmlhost({"extract", "--force", scratch / "same.eml", "-d", path(out)});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto tree = emlhost_test::treeContents(out);
    const std::map<std::string, std::string> expected = {{"\u00c4.txt", "upper"},    {"\u00e4-1.txt", "lower"},
                                                         {"\u00e9.txt", "composed"}, {"e\u0301-1.txt", "decomposed"},
                                                         {"STRASSE.txt", "ss"},      {"stra\u00dfe-1.txt", "sharp s"}};
    EXPECT_EQ(tree, expected);
}

// A name the reader cut inside a UTF-8 character is still read as UTF-8,
// not converted whole from the message's charset.
TEST(Names, ANameCutInsideACharacterStaysUtf8) {
    const auto run = runEmlhost({"--flat", "list", "--json", fixture("disguised_names.eml")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string name = Json::parse(run.out)["items"][7]["name"];
    EXPECT_EQ(name.substr(0, 9), "\u65e5\u672c\u8a9e") << name;
    EXPECT_EQ(name.substr(name.size() - 3), "\uFFFD") << name;
    // The tree view hands the name over whole.
    const auto tree = runEmlhost({"list", "--json", fixture("disguised_names.eml")});
    ASSERT_EQ(tree.exitStatus, 0) << tree.err;
    std::string whole;
    for (int i = 0; i < 8; ++i) whole += "\u65e5\u672c\u8a9e\u306e\u9577\u3044\u30d5\u30a1\u30a4\u30eb\u540d";
    EXPECT_EQ(Json::parse(tree.out)["items"][7]["name"], whole + ".pdf");
}

}  // namespace
