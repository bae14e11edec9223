// cli_test.cpp - the emlhost binary run on fixture files, the bundled
// sample and the corpus: every subcommand, its errors and exit
// statuses, the attachment name safety rules, charset conversion, mbox.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "emlreader.h"
#include "run_support.h"
#include "support/message_corpus.h"

namespace {

namespace fs = std::filesystem;
using emlhost_test::fixture;
using emlhost_test::readBytes;
using emlhost_test::runEmlhost;
using emlhost_test::sample;
using emlhost_test::ScratchFolder;
using emlhost_test::writeBytes;

// Each test launches the emlhost program through runEmlhost and judges it from outside, by its
// exit status, its two output streams and the files it leaves. Plain text is matched by fragments,
// so layout may change, while JSON is parsed and written folders are read back as maps from
// relative path to bytes. The statuses form one scheme: 0 for success, 1 for trouble with a file
// or message, 2 for a mistake on the command line. Tests share no state, and those expecting files
// to be written use a ScratchFolder of their own.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- help and usage --------------------------------------------------------

TEST(Usage, HelpNamesEverySubcommandAndVersionPrints) {
    const auto help = runEmlhost({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    // Only the presence of each name in standard output is required, so help may be reworded
    // freely as long as no subcommand drops out.
    for (const char *command : {"list", "text", "extract", "meta", "batch", "--plugin"})
        EXPECT_TRUE(contains(help.out, command)) << command;
    const auto textHelp = runEmlhost({"text", "--help"});
    EXPECT_EQ(textHelp.exitStatus, 0);
    for (const char *option : {"--raw", "--tokens", "--no-headers", "--buffer"})
        EXPECT_TRUE(contains(textHelp.out, option)) << option;
    const auto version = runEmlhost({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The trailing blank demands that something follows the program name, without pinning which
    // version it is.
    EXPECT_TRUE(contains(version.out, "emlhost ")) << version.out;
}

TEST(Usage, CommandLineErrorsExitTwo) {
    // The last case gives a relative --out, which would land in the working directory if a job
    // count of zero were ever accepted.
    const std::vector<std::vector<std::string>> cases = {
        {},                                     // no subcommand
        {"frobnicate"},                         // unknown subcommand
        {"list"},                               // no file
        {"text", "--buffer", "10", sample()},   // below the smallest buffer
        {"text", "--bogus", sample()},          // unknown option
        {"batch", sample()},                    // no --out
        {"batch", sample(), "--out", "x", "--jobs", "0"},
    };
    for (const auto &args : cases) {
        const auto run = runEmlhost(args);
        // The first case has no arguments at all, so args[0] may be read only after the empty
        // check.
        EXPECT_EQ(run.exitStatus, 2) << (args.empty() ? "(none)" : args[0]) << ": " << run.err;
    }
}

// Arguments reach the program unchanged: non-ASCII names of files, and
// quotes, blanks and backslashes that a command line must escape.
TEST(Usage, ArgumentsArriveExactly) {
    ScratchFolder scratch;
    // An accented Latin letter, a blank and two CJK characters share one name, so a conversion
    // through a narrow code page would lose some of it and the file would not be found.
    const std::string name = scratch / "r\u00e9sum\u00e9 \u8cc7\u6599.eml";
    // The name is held as UTF-8. On Windows a path built straight from a std::string would be read
    // in the native narrow encoding, hence the explicit conversion.
    writeBytes(emlhost_test::pathFromUtf8(name), readBytes(sample()));
    // These are the hard cases for quoting: a bare quote, a blank with a backslash at the very
    // end, and backslashes directly before a quote. In the second, wrapping the argument in quotes
    // without doubling its last backslash would escape the closing quote and swallow the next
    // argument.
    const std::vector<std::string> fields = {"Sub\"ject", "a b\\", "\\\\\"", "x\\\"y z", "caf\u00e9"};
    std::vector<std::string> args = {"meta", "--json", name};
    for (const std::string &field : fields) args.insert(args.end(), {"-f", field});
    const auto run = runEmlhost(args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    ASSERT_EQ(json["fields"].size(), fields.size()) << run.out;
    // The output repeats each requested field name whether or not the message has such a field,
    // which makes the names a mirror of the arguments as the program received them.
    for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(json["fields"][i]["name"], fields[i]);
}

// ---- errors about files and messages -----------------------------------------

TEST(Errors, FileProblemsAreSaidInWordsAndExitOne) {
    ScratchFolder scratch;
    // An empty file exists and can be opened, so it must fail as a message and not as a missing
    // file.
    writeBytes(scratch / "empty.eml", "");
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // Each case pairs a command line with a fragment that standard error must hold. The fragments
    // include the file's name where there is one, so the user can tell which input failed.
    const std::vector<Case> cases = {
        {{"list", scratch / "missing.eml"}, "missing.eml: no such file or folder"},
        {{"text", scratch.path().string()}, "no message in " + scratch.path().string()},
        {{"text", scratch / "empty.eml"}, "empty.eml: not a MIME message the reader accepts"},
        {{"-v", "meta", scratch / "empty.eml"}, "[status STATUS_OPEN_FAILED (12), lastError STATUS_BAD_FORMAT (7)]"},
        {{"--plugin", scratch / "missing.so", "list", sample()}, "cannot load the reader plug-in"},
    };
    for (const Case &c : cases) {
        const auto run = runEmlhost(c.args);
        EXPECT_EQ(run.exitStatus, 1) << c.said;
        EXPECT_TRUE(contains(run.err, "emlhost: ")) << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        // The check looks at the first argument only, so a new verbose case must put -v in front
        // or it will be taken for a quiet one.
        EXPECT_EQ(contains(run.err, "STATUS_"), c.args[0] == "-v") << "status names only with -v: " << run.err;
    }
    // The second argument of runEmlhost sets environment variables for the run. The sample itself
    // is readable, so status 1 here can come only from the plug-in, and falling back silently to
    // another reader would fail the test.
    const auto named = runEmlhost({"list", sample()}, {{"EMLREADER_PLUGIN", scratch / "missing.so"}});
    EXPECT_EQ(named.exitStatus, 1) << "a plug-in named in the environment must load";
    EXPECT_TRUE(contains(named.err, "missing.so")) << named.err;
    // One bad file among good ones: the good ones are still listed.
    const auto mixed = runEmlhost({"list", sample(), scratch / "missing.eml"});
    EXPECT_EQ(mixed.exitStatus, 1);
    EXPECT_TRUE(contains(mixed.out, "notes.txt"));
}

// ---- list --------------------------------------------------------------------

TEST(List, SampleTableShowsEveryItem) {
    const auto run = runEmlhost({"list", sample()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const char *cell : {"kind", "message", "attachment", "notes.txt", "data.bin", "7 windows-1252", "1,2",
                             "2024-03-12T"})
        EXPECT_TRUE(contains(run.out, cell)) << cell << "\n" << run.out;
    // --root-item puts a folder in front as item 0 and moves the others up by one: the message
    // becomes 1 and notes.txt 2, now with root/ before its name. Folder, message and two
    // attachments make the four items.
    const auto rooted = runEmlhost({"list", "--root-item", "--json", sample()});
    ASSERT_EQ(rooted.exitStatus, 0);
    const auto json = nlohmann::json::parse(rooted.out);
    ASSERT_EQ(json["items"].size(), 4u);
    EXPECT_EQ(json["items"][0]["kind"], "folder");
    EXPECT_EQ(json["items"][2]["name"], "root/notes.txt");
}

TEST(List, JsonSurvivesEightBitSubjectsAndNamesCutInsideACharacter) {
    const auto run = runEmlhost({"list", "--json", fixture("utf8_cut_name.eml"), fixture("eightbit_subject.eml")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Each input file yields one JSON document on a line of its own. Splitting at the first line
    // feed works because JSON writes a line feed inside a string as an escape.
    const size_t lineEnd = run.out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    // The parser throws on malformed UTF-8, so parsing alone already shows that no stray byte
    // reached the output.
    const auto cut = nlohmann::json::parse(run.out.substr(0, lineEnd));
    const auto eightBit = nlohmann::json::parse(run.out.substr(lineEnd + 1));
    // The complete accented letter survives and only the character that was cut turns into U+FFFD.
    // Replacing or reconverting the whole name would lose both.
    EXPECT_EQ(cut["items"][0]["name"], "R\u00e9su \uFFFD.mail");
    EXPECT_EQ(cut["charset"]["name"], "utf-8");
    EXPECT_EQ(eightBit["items"][0]["name"], "Caf\u00e9 cr\u00e8.mail");
}

// ---- meta --------------------------------------------------------------------

TEST(Meta, DefaultFieldsNamedFieldsAndJson) {
    const auto run = runEmlhost({"meta", sample()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The line feed is part of the fragment, so the value must end there and not carry on with
    // leftovers.
    EXPECT_TRUE(contains(run.out, "Subject: Quarterly report r\u00e9sum\u00e9 and files\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Sent: Tue, 12 Mar 2024 09:30:00 +0100\n"));
    // A default field that the message lacks keeps its line with a placeholder, where JSON gives
    // null instead.
    EXPECT_TRUE(contains(run.out, "Bcc: (not in the message)\n"));

    // Fields may also be named after the file without -f. They come back in the order asked for,
    // not in the order of the message, and replace the default set.
    const auto named = runEmlhost({"meta", "--json", sample(), "X-Priority", "Subject"});
    ASSERT_EQ(named.exitStatus, 0) << named.err;
    const auto json = nlohmann::json::parse(named.out);
    ASSERT_EQ(json["fields"].size(), 2u);
    EXPECT_EQ(json["fields"][0]["name"], "X-Priority");
    // The value stays a string even when it looks like a number; a JSON number 3 would not compare
    // equal.
    EXPECT_EQ(json["fields"][0]["value"], "3");

    const auto eightBit = runEmlhost({"meta", "--json", fixture("eightbit_subject.eml"), "Subject", "Cc"});
    ASSERT_EQ(eightBit.exitStatus, 0) << eightBit.err;
    const auto fields = nlohmann::json::parse(eightBit.out)["fields"];
    EXPECT_EQ(fields[0]["value"], "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e");
    // Null marks an absent header, so a caller can tell it from one that is present but empty.
    EXPECT_TRUE(fields[1]["value"].is_null());
}

// ---- text --------------------------------------------------------------------

// Small buffers cut text runs inside multibyte characters and escape
// sequences; the converted text must not change.
TEST(Text, ConvertsEveryCharsetToUtf8WhateverTheBufferSize) {
    struct Case {
        const char *file;
        std::vector<std::string> expected;
    };
    const std::string japanese = "\u4f1a\u8b70\u306e\u8cc7\u6599\u3092\u9001\u308a\u307e\u3059\u3002";
    const std::vector<Case> cases = {
        {"shift_jis.eml", {"Subject:\t\t \u4f1a\u8b70\u306e\u8cc7\u6599\n", "1: " + japanese + japanese}},
        {"iso2022jp.eml", {"Subject:\t\t \u4f1a\u8b70\u306e\u8cc7\u6599\n", "5: " + japanese + japanese}},
        {"windows1251.eml",
         {"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u042d\u0442\u043e "
          "\u043f\u0438\u0441\u044c\u043c\u043e. 3\n"}},
        // Labelled euc-kr and gbk: read as the reader's numbers 4 and 2 (CP949,
        // GB18030), so GBK's characters beyond GB2312 come through too.
        {"euc_kr.eml",
         {"Subject:\t\t \ud68c\uc758\n",
          "1: \uc548\ub155\ud558\uc138\uc694, \uc138\uacc4! \ud55c\uad6d\uc5b4 \ud3b8\uc9c0\n"}},
        {"gbk.eml",
         {"Subject:\t\t \u4f1a\u8bae\n", "3: \u4f60\u597d\uff0c\u4e16\u754c\uff01\u4e2d\u6587\u90ae\u4ef6\u7950\n"}},
    };
    for (const Case &c : cases) {
        // The run with the default buffer size is first checked against the expected text and then
        // serves as the reference for the small buffers.
        const auto whole = runEmlhost({"text", fixture(c.file)});
        ASSERT_EQ(whole.exitStatus, 0) << c.file << ": " << whole.err;
        for (const std::string &expected : c.expected) EXPECT_TRUE(contains(whole.out, expected)) << c.file << "\n" << whole.out;
        // The expected fragments cover only part of the output; this catches a failed conversion
        // anywhere else in it.
        EXPECT_FALSE(contains(whole.out, "\uFFFD")) << c.file;
        // Besides the smallest size allowed, odd and even sizes shift where the cuts fall, so that
        // multibyte characters and escape sequences meet a cut at differing offsets.
        for (uint32_t buffer : {EML_MIN_TEXT_BUFFER, 61u, 64u, 67u, 101u}) {
            const auto cut = runEmlhost({"text", "--buffer", std::to_string(buffer), fixture(c.file)});
            EXPECT_EQ(cut.exitStatus, 0);
            EXPECT_EQ(cut.out, whole.out) << c.file << " with --buffer " << buffer;
        }
    }
}

TEST(Text, RawTokensAndNoHeaders) {
    const auto plain = runEmlhost({"text", sample()});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_TRUE(contains(plain.out, "Subject:\t\t Quarterly report r\u00e9sum\u00e9 and files\n"));
    EXPECT_TRUE(contains(plain.out, "Totals:\t1200\t1350\t1410\n"));

    const auto bare = runEmlhost({"text", "--no-headers", sample()});
    EXPECT_FALSE(contains(bare.out, "Subject:"));
    // Without this check an empty output would pass the one above, as the exit status of this run
    // is not looked at.
    EXPECT_TRUE(contains(bare.out, "Hello Ben,\n"));

    const auto raw = runEmlhost({"text", "--raw", fixture("windows1251.eml")});
    // These six bytes are the first word of the message, the same one the conversion test expects
    // as U+041F and the five letters after it.
    EXPECT_TRUE(contains(raw.out, "\xcf\xf0\xe8\xe2\xe5\xf2")) << "the windows-1251 bytes as they are";

    // Tokens show the reader's stream before it is turned into text. CHARSET 7 is the number that
    // the list table prints beside windows-1252.
    const auto tokens = runEmlhost({"text", "--tokens", sample()});
    for (const char *token : {"DOC_START", "CHARSET 7", "CHAR_ATTR 0x8001", "TEXT \"Subject:\"", "TAB", "PARA_END"})
        EXPECT_TRUE(contains(tokens.out, token)) << token;
}

// ---- extract -----------------------------------------------------------------

// Each hostile name, in item order, and the file it must become.
TEST(Extract, HostileNamesStayInsideTheFolderUnderSafeNames) {
    // The limit is on bytes, not characters. One more two-byte letter would give 198 + 4 = 202,
    // over the 200 allowed, so 98 letters are the most that fit with the extension kept.
    const std::string longStem = [] {
        std::string s;
        for (int i = 0; i < 98; ++i) s += "\u00e9";  // 196 bytes: with ".pdf" exactly 200
        return s;
    }();
    // Two names differ between the views: the tree view reads a quoted
    // value's backslashes as escapes and names an unnamed part by its position.
    for (const bool flat : {true, false}) {
        ScratchFolder scratch;
        const fs::path out = scratch.path() / "out";
        std::vector<std::string> args = {"extract", fixture("hostile_names.eml"), "-d", out.string()};
        // --flat is given before the subcommand, like -v and --plugin, so it goes in at the front
        // of the list.
        if (flat) args.insert(args.begin(), "--flat");
        const auto run = runEmlhost(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // The numbering of repeats starts at 1 and goes before the extension. The fallback names
        // count differently: the last entry is number 15 as an item but 16 as a position among the
        // message's parts.
        const std::vector<std::string> expected = {
            "evil.txt",                                     // ../../evil.txt
            "passwd",                                       // /etc/passwd
            flat ? "drv.dll" : "C_Windowssystem32drv.dll",  // C:\Windows\system32\drv.dll
            "ctl___name.txt",                               // control bytes 0x01 0x1f 0x7f
            "attachment-5",                                 // ..
            "same.txt",                                     // same.txt
            "same-1.txt",                                   // same.txt again
            "_CON.txt",                                     // reserved device name with an extension
            "_lpt1",                                        // reserved, any case
            "dots and spaces",                              // trailing dots and spaces
            "a_b_c_d_e_f_g.txt",                            // <>:|?*
            longStem + ".pdf",                              // 244 bytes, cut at a character boundary
            "caf\u00e9.txt",                                // one character split over two encoded words
            "\u8cc7\u6599.txt",                             // a Shift_JIS encoded word
            flat ? "attachment-15" : "part-16.bin",         // empty name
        };
        // The whole scratch folder is read, not just out. A file that climbed one level up would
        // add an entry and break the count, and one that climbed further would be missing from the
        // lookup below.
        const auto tree = emlhost_test::treeContents(scratch.path());
        EXPECT_EQ(tree.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto found = tree.find("out/" + expected[i]);
            ASSERT_NE(found, tree.end()) << expected[i] << (flat ? " (flat)" : " (tree)");
            // Each attachment's body states its place, counted from 1, so a right name on the
            // wrong content is caught too.
            EXPECT_EQ(found->second, "part " + std::to_string(i + 1) + "\n") << expected[i];
            EXPECT_TRUE(contains(run.out, expected[i] + "\t")) << expected[i];
        }
    }
}

TEST(Extract, ChosenItemsAndNoOverwriteWithoutForce) {
    ScratchFolder scratch;
    writeBytes(scratch / "notes.txt", "mine");
    const auto first = runEmlhost({"extract", sample(), "-d", scratch.path().string()});
    EXPECT_EQ(first.exitStatus, 1);
    EXPECT_TRUE(contains(first.err, "notes.txt: exists; not replaced (use --force")) << first.err;
    EXPECT_EQ(readBytes(scratch / "notes.txt"), "mine");
    EXPECT_EQ(readBytes(scratch / "data.bin").size(), 512u) << "the other attachment is still written";

    // Item 1 is notes.txt alone. Item numbers follow the file name and are those that list prints,
    // with the message itself as 0.
    const auto forced = runEmlhost({"extract", "--force", sample(), "1", "-d", scratch.path().string()});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_TRUE(contains(readBytes(scratch / "notes.txt"), "Meeting notes"));

    // Item 0 exists but cannot be extracted, which is trouble with the message and gives 1; item 9
    // does not exist, which counts as a wrong command line and gives 2.
    const auto message = runEmlhost({"extract", sample(), "0", "-d", scratch.path().string()});
    EXPECT_EQ(message.exitStatus, 1);
    EXPECT_TRUE(contains(message.err, "not an attachment")) << message.err;
    const auto beyond = runEmlhost({"extract", sample(), "9", "-d", scratch.path().string()});
    EXPECT_EQ(beyond.exitStatus, 2);
    EXPECT_TRUE(contains(beyond.err, "no item 9; its items are 0 to 2 (attachments: 1,2")) << beyond.err;
}

// Enough attachments for the files to be written on several threads, with
// one too large to be held in memory: the report keeps item order, names
// are numbered as they come, a file that exists stays and is reported in
// its place, and --force replaces it.
TEST(Extract, ManyAttachmentsKeepTheirOrderNamesAndErrors) {
    constexpr size_t kCount = 300;
    constexpr size_t kLarge = 150;
    constexpr size_t kTaken = 40;
    const std::string large(400000, 'L');
    // Indexes 3, 28, 53 and so on up to 278 share one name, twelve in all. The large item (150)
    // and the taken one (40) are not among them, so each special case is met on its own.
    auto nameOf = [](size_t i) { return i % 25 == 3 ? std::string("same.txt") : "file-" + std::to_string(i) + ".txt"; };
    auto bodyOf = [&](size_t i) { return i == kLarge ? large : "part " + std::to_string(i) + "\n"; };
    std::string message =
        "From: a@example.com\r\nSubject: many\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    // In MIME the line break before a boundary belongs to the boundary, so the CRLF added after
    // each body must not show up in the extracted file or its reported size.
    for (size_t i = 0; i < kCount; ++i)
        message += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                   nameOf(i) + "\"\r\n\r\n" + bodyOf(i) + "\r\n";
    message += "--b--\r\n";
    ScratchFolder scratch;
    writeBytes(scratch / "many.eml", message);
    const fs::path out = scratch.path() / "out";
    fs::create_directories(out);
    writeBytes(out / nameOf(kTaken), "mine");

    // Written names in item order: repeats of same.txt are numbered.
    std::vector<std::string> names;
    size_t repeats = 0;
    // The counter moves only for same.txt, because the left side of the condition is tested first.
    // Index 3 finds it at 0 and keeps the plain name, index 28 finds it at 1 and becomes
    // same-1.txt, and index 278 ends as same-11.txt.
    for (size_t i = 0; i < kCount; ++i)
        names.push_back(nameOf(i) == "same.txt" && repeats++ > 0 ? "same-" + std::to_string(repeats - 1) + ".txt"
                                                                 : nameOf(i));
    std::string expectedReport;
    for (size_t i = 0; i < kCount; ++i) {
        // The taken file is reported on standard error, so it leaves no line in this report.
        if (i == kTaken) continue;
        expectedReport += (out / names[i]).string() + "\t" + std::to_string(bodyOf(i).size()) + " bytes\n";
    }
    const auto run = runEmlhost({"extract", scratch / "many.eml", "-d", out.string()});
    EXPECT_EQ(run.exitStatus, 1);
    // Comparing the whole output, not fragments, is what proves the order: files finished early on
    // one thread may not be reported early.
    EXPECT_EQ(run.out, expectedReport);
    EXPECT_TRUE(contains(run.err, (out / names[kTaken]).string() + ": exists; not replaced")) << run.err;
    EXPECT_EQ(readBytes(out / names[kTaken]), "mine");
    const auto tree = emlhost_test::treeContents(out);
    // 299 files were written and the one already there makes 300, so nothing was added beside it
    // under another name.
    EXPECT_EQ(tree.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
        if (i == kTaken) continue;
        ASSERT_TRUE(tree.count(names[i])) << names[i];
        EXPECT_EQ(tree.at(names[i]), bodyOf(i)) << names[i];
    }

    const auto forced = runEmlhost({"extract", "--force", scratch / "many.eml", "-d", out.string()});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(readBytes(out / names[kTaken]), bodyOf(kTaken));
    // Every name now exists on disk, yet the count stays the same: numbering settles clashes
    // within the message only, and --force replaces files instead of adding numbered ones.
    EXPECT_EQ(emlhost_test::treeContents(out).size(), kCount);
}

// ---- the tree view (the default) and --flat ---------------------------------

// tree.eml: a body, a multipart at depth 1 holding a.txt, a related part
// (HTML and an unnamed image) and a mixed one holding a second a.txt, then
// an attached message with an attachment of its own.
TEST(TreeView, ListShowsEveryDepthWithParentsAndIndents) {
    const auto json = runEmlhost({"list", "--json", fixture("tree.eml")});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const auto items = nlohmann::json::parse(json.out)["items"];
    ASSERT_EQ(items.size(), 7u) << json.out;
    // Each row holds kind, name, parent and children, with -1 for no parent. Multipart containers
    // are not items, so what lies inside them hangs directly on the message. An unnamed part is
    // called by its path: part-2.2.1 is the first part of the second part of part 2. Item 6
    // belongs to the attached message 5 and is therefore not among the children of 0.
    const std::vector<std::tuple<std::string, std::string, int, std::vector<int>>> expected = {
        {"message", "Tree.mail", -1, {1, 2, 3, 4, 5}},
        {"attachment", "a.txt", 0, {}},
        {"attachment", "part-2.2.1.html", 0, {}},
        {"attachment", "part-2.2.2.png", 0, {}},
        {"attachment", "a.txt", 0, {}},
        {"message", "Inner no.mail", 0, {6}},
        {"attachment", "inner.txt", 5, {}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto &[kind, name, parent, children] = expected[i];
        EXPECT_EQ(items[i]["kind"], kind) << i;
        EXPECT_EQ(items[i]["name"], name) << i;
        EXPECT_EQ(items[i]["parent"], parent) << i;
        EXPECT_EQ(items[i]["children"].get<std::vector<int>>(), children) << i;
    }
    // The table: a parent column, and each level indented two more spaces.
    const auto table = runEmlhost({"list", fixture("tree.eml")});
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    // Gives the distance from the preceding line feed to the first occurrence of the name. On the
    // first line rfind finds nothing and returns npos, and the unsigned subtraction wraps to at +
    // 1, which is still the right column. The name must not occur earlier in the table.
    const auto column = [&](const std::string &name) {
        const size_t at = table.out.find(name);
        return at == std::string::npos ? std::string::npos : at - table.out.rfind('\n', at);
    };
    EXPECT_TRUE(contains(table.out, "parent")) << table.out;
    EXPECT_EQ(column("inner.txt"), column("Inner no.mail") + 2) << table.out;
    EXPECT_EQ(column("Inner no.mail"), column("Tree.mail") + 2) << table.out;
    // The flat view follows the first boundary only.
    const auto flat = runEmlhost({"--flat", "list", "--json", fixture("tree.eml")});
    ASSERT_EQ(flat.exitStatus, 0) << flat.err;
    EXPECT_EQ(nlohmann::json::parse(flat.out)["items"].size(), 2u) << flat.out;
}

TEST(TreeView, ExtractAndBatchWriteEveryDepthIntoOneFolder) {
    ScratchFolder scratch;
    const std::map<std::string, std::string> attachments = {
        {"a.txt", "middle a"},
        {"a-1.txt", "deep a"},  // the second a.txt, by the collision rule
        {"part-2.2.1.html", "<p>related</p>"},
        {"part-2.2.2.png", "\x89PNG fake"},
        {"inner.txt", "inner file"},
    };
    const auto extract = runEmlhost({"extract", fixture("tree.eml"), "-d", scratch / "x"});
    ASSERT_EQ(extract.exitStatus, 0) << extract.err;
    auto files = emlhost_test::treeContents(scratch.path() / "x");
    // This has to come before files is indexed, since operator[] on a map would quietly add an
    // empty entry for a missing name.
    ASSERT_TRUE(files.count("Inner no.mail")) << extract.out;
    // The attached message is written as its own bytes, a message again.
    const std::string inner = files["Inner no.mail"];
    // Twenty characters take in the first header line and its carriage return, so the file must
    // start exactly at the header and keep its CRLF line ends.
    EXPECT_EQ(inner.substr(0, 20), "From: c@example.org\r");
    EXPECT_TRUE(contains(inner, "--IN--")) << inner;
    // The attached message has been checked on its own; once it is taken out, the rest must match
    // the map exactly, with no extra file.
    files.erase("Inner no.mail");
    EXPECT_EQ(files, attachments);
    const auto again = runEmlhost({"list", "--json", scratch / "x/Inner no.mail"});
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(nlohmann::json::parse(again.out)["items"][1]["name"], "inner.txt") << again.out;

    const auto batch = runEmlhost({"batch", fixture("tree.eml"), "--out", scratch / "b", "--no-progress"});
    ASSERT_EQ(batch.exitStatus, 0) << batch.out << batch.err;
    auto written = emlhost_test::treeContents(scratch.path() / "b" / "tree.eml");
    // Both subcommands must write the attached message with identical bytes. Batch puts everything
    // from one input into a folder named after that file.
    EXPECT_EQ(written["Inner no.mail"], inner);
    // message.txt is the top-level message's only.
    const std::string text = written["message.txt"];
    EXPECT_TRUE(contains(text, "Top body.")) << text;
    EXPECT_FALSE(contains(text, "Inner body.")) << text;
    written.erase("Inner no.mail");
    written.erase("message.txt");
    EXPECT_EQ(written, attachments);
}

TEST(TreeView, ChoicesReachEveryDepth) {
    ScratchFolder scratch;
    struct Case {
        std::vector<std::string> choice;
        std::set<std::string> files;
    };
    // -i takes a name, a pattern or an item number, and repeating it adds to the choice. Choosing
    // the attached message by type does not bring along the file inside it. --attachments and
    // --inline divide the six items below the top message into four and two.
    const std::vector<Case> cases = {
        {{"-i", "inner.txt"}, {"inner.txt"}},
        {{"-i", "6", "-i", "3"}, {"inner.txt", "part-2.2.2.png"}},
        {{"--type", "image/*"}, {"part-2.2.2.png"}},
        {{"--type", "message/rfc822"}, {"Inner no.mail"}},
        {{"-i", "a*.txt"}, {"a.txt", "a-1.txt"}},
        {{"--attachments"}, {"a.txt", "a-1.txt", "Inner no.mail", "inner.txt"}},
        {{"--inline"}, {"part-2.2.1.html", "part-2.2.2.png"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own folder, as files left by an earlier one would be counted here and
        // would also stop the run as already existing.
        const fs::path out = scratch.path() / std::to_string(i);
        std::vector<std::string> args = {"extract", fixture("tree.eml"), "-d", out.string()};
        args.insert(args.end(), cases[i].choice.begin(), cases[i].choice.end());
        const auto run = runEmlhost(args);
        EXPECT_EQ(run.exitStatus, 0) << i << ": " << run.err;
        std::set<std::string> written;
        for (const auto &[name, bytes] : emlhost_test::treeContents(out)) written.insert(name);
        EXPECT_EQ(written, cases[i].files) << "case " << i;
    }
    const auto one = runEmlhost({"extract", fixture("tree.eml"), "-O", "-i", "inner.txt"});
    EXPECT_EQ(one.exitStatus, 0) << one.err;
    // With -O the content alone goes to standard output; a report line or an added line feed would
    // spoil it for a pipe.
    EXPECT_EQ(one.out, "inner file");
}

// ---- batch -------------------------------------------------------------------

TEST(Batch, MailboxMessagesAreUnquotedAndSeekable) {
    ScratchFolder scratch;
    const auto run = runEmlhost({"batch", fixture("three.mbox"), "--out", scratch / "out"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const fs::path box = scratch.path() / "out" / "three.mbox";
    const auto tree = emlhost_test::treeContents(box);
    // Three message.txt files and the one data.bin, each message in a folder numbered from 0001.
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_TRUE(contains(tree.at("0001/message.txt"), "First body."));
    const std::string &second = tree.at("0002/message.txt");
    EXPECT_TRUE(contains(second, "\nFrom the start, this line was quoted.\n")) << second;
    // Unquoting takes away one level only, so a line that was quoted twice keeps one mark.
    EXPECT_TRUE(contains(tree.at("0003/message.txt"), "\n>From a quoted quote.\n"));
    // The attachment lies after the quoted line: its offset in the unquoted
    // stream must be exact for the extraction's seek.
    std::string expected;
    // The 1024 bytes run through all 256 values four times. A seek that is off by even one byte,
    // such as for the mark removed earlier, shifts the pattern and fails the comparison.
    for (int round = 0; round < 4; ++round)
        for (int byte = 0; byte < 256; ++byte) expected.push_back(static_cast<char>(byte));
    EXPECT_EQ(tree.at("0002/data.bin"), expected);
    EXPECT_TRUE(contains(run.out, "messages:    3 (0 rejected, 0 with errors)")) << run.out;
}

TEST(Batch, CorpusGivesTheSameTreeWithOneAndEightJobs) {
    ScratchFolder scratch;
    // The count comes from the corpus helper and not from emlhost, so messages skipped by both
    // runs alike would still be noticed in the summary.
    const size_t messages = emltest::corpusMessages().size();
    ASSERT_GT(messages, 0u);
    const auto one = runEmlhost({"batch", EML_CORPUS_DIR, "--out", scratch / "one", "--jobs", "1"});
    const auto eight = runEmlhost({"batch", EML_CORPUS_DIR, "--out", scratch / "eight", "--jobs", "8"});
    for (const auto *run : {&one, &eight}) {
        EXPECT_LE(run->exitStatus, 1) << run->err;  // 1: some messages are rejected, said in the summary
        EXPECT_TRUE(contains(run->out, "messages:    " + std::to_string(messages) + " (")) << run->out;
    }
    const auto treeOne = emlhost_test::treeContents(scratch.path() / "one");
    // Names and contents must not depend on which worker finishes first.
    EXPECT_EQ(treeOne, emlhost_test::treeContents(scratch.path() / "eight"));
    size_t texts = 0;
    for (const auto &[path, bytes] : treeOne)
        if (fs::path(path).filename() == "message.txt") ++texts;
    // Two empty trees would also be equal, so more than nine tenths of the messages must have
    // produced text. The division rounds down: with 101 messages the bound is 90 and at least 91
    // are needed.
    EXPECT_GT(texts, messages * 9 / 10);
}

}  // namespace
