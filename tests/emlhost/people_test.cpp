// people_test.cpp - emlhost as people use it: every kind of input (a pipe,
// a mailbox, a Maildir, names without suffix), links in folders and under
// the output folder, an interrupt in the middle of a large file, the
// choice of items, several inputs, the batch records, and the words of
// errors and tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#endif

#include "run_support.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;
using emlhost_test::messageWith;
using emlhost_test::Part;
using emlhost_test::plainMessage;
using emlhost_test::readBytes;
using emlhost_test::RunOptions;
using emlhost_test::runEmlhost;
using emlhost_test::runEmlhostWith;
using emlhost_test::sample;
using emlhost_test::ScratchFolder;
using emlhost_test::treeContents;
using emlhost_test::writeBytes;
using Json = nlohmann::json;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Four messages, the third with an attachment, one line that must be
// unquoted, and a name with no suffix.
std::string fourMessageMailbox() {
    std::string box;
    const char *subjects[] = {"one", "two", "three", "four"};
    for (int i = 0; i < 4; ++i) {
        box += "From sender@example.org Mon Jan  1 00:00:0" + std::to_string(i) + " 2024\n";
        box += i == 2 ? messageWith(subjects[i], {{"att.txt", "attached\n"}}, "Body three.\r\n")
                      : plainMessage(subjects[i], "Body " + std::string(subjects[i]) + ".\n>From here on.\n");
        box += "\n";
    }
    return box;
}

std::string path(const fs::path &p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// ---- inputs --------------------------------------------------------------------

// A message on standard input, through a pipe, or (on POSIX systems) as a
// FIFO or /dev/stdin reads exactly as the file does.
TEST(Inputs, StandardInputAndPipesGiveWhatTheFileGives) {
    const std::string message = readBytes(sample());
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"text", "--no-progress"}, {"meta"}, {"extract", "-O", "-i", "1"}};
    for (const auto &command : commands) {
        std::vector<std::string> fromFile = command;
        fromFile.push_back(sample());
        const auto expected = runEmlhost(fromFile);
        ASSERT_EQ(expected.exitStatus, 0) << command[0] << ": " << expected.err;
        std::vector<std::string> fromInput = command;
        fromInput.push_back("-");
        for (bool pipe : {false, true}) {
            RunOptions options;
            options.input = message;
            options.inputThroughPipe = pipe;
            const auto run = runEmlhostWith(fromInput, options);
            EXPECT_EQ(run.exitStatus, 0) << command[0] << (pipe ? " through a pipe: " : " from a file: ") << run.err;
            EXPECT_EQ(run.out, expected.out) << command[0] << (pipe ? " through a pipe" : " from a file");
        }
#ifndef _WIN32
        std::vector<std::string> fromDevice = command;
        fromDevice.push_back("/dev/stdin");
        RunOptions options;
        options.input = message;
        options.inputThroughPipe = true;
        const auto device = runEmlhostWith(fromDevice, options);
        EXPECT_EQ(device.exitStatus, 0) << device.err;
        EXPECT_EQ(device.out, expected.out) << command[0] << " from /dev/stdin, a pipe";
#endif
    }
    // Nothing at all on standard input is a message the reader refuses.
    RunOptions empty;
    empty.input = "";
    const auto nothing = runEmlhostWith({"list", "-"}, empty);
    EXPECT_EQ(nothing.exitStatus, 1);
    EXPECT_TRUE(contains(nothing.err, "emlhost: -: not a MIME message")) << nothing.err;
}

#ifndef _WIN32
TEST(Inputs, AFifoIsReadLikeAFile) {
    ScratchFolder scratch;
    const std::string fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { writeBytes(fifo, readBytes(sample())); });
    const auto run = runEmlhost({"meta", "-f", "Subject", fifo});
    // Had emlhost not read it, the writer would wait for a reader forever.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) ::close(release);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "Subject: Quarterly report r\u00e9sum\u00e9 and files\n");
}
#endif

// Every subcommand takes every message of a mailbox, whatever its name,
// and FILE:N takes one.
TEST(Inputs, AMailboxOfFourInEverySubcommand) {
    ScratchFolder scratch;
    const std::string box = scratch / "inbox";
    writeBytes(box, fourMessageMailbox());

    const auto list = runEmlhost({"list", box});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(contains(list.out, box + ":" + std::to_string(n) + ":\n")) << list.out;
    EXPECT_TRUE(contains(list.out, "att.txt"));

    const auto json = runEmlhost({"list", "--json", box});
    const auto documents = linesOf(json.out);
    ASSERT_EQ(documents.size(), 4u) << json.out;
    for (size_t n = 1; n <= 4; ++n) EXPECT_EQ(Json::parse(documents[n - 1])["message"], n);

    const auto meta = runEmlhost({"meta", "-f", "Subject", box});
    EXPECT_EQ(meta.out, box + ":1:Subject: one\n" + box + ":2:Subject: two\n" + box + ":3:Subject: three\n" + box +
                            ":4:Subject: four\n");
    const auto metaJson = runEmlhost({"meta", "--json", "-f", "Subject", box});
    ASSERT_EQ(linesOf(metaJson.out).size(), 4u);
    EXPECT_EQ(Json::parse(linesOf(metaJson.out)[3])["fields"][0]["value"], "four");

    const auto text = runEmlhost({"text", "--no-progress", box});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_TRUE(contains(text.out, box + ":2:From here on.\n")) << "unquoted, and prefixed by its message";
    for (const std::string &line : linesOf(text.out)) EXPECT_EQ(line.rfind(box + ":", 0), 0u) << line;

    const fs::path out = scratch.path() / "out";
    const auto extract = runEmlhost({"extract", box, "-d", path(out)});
    EXPECT_EQ(extract.exitStatus, 0) << extract.err;
    EXPECT_EQ(readBytes(out / "inbox" / "0003" / "att.txt"), "attached\n");

    const auto one = runEmlhost({"meta", "-f", "Subject", box + ":2"});
    EXPECT_EQ(one.out, "Subject: two\n") << "one message: no prefix";
#ifndef _WIN32  // a colon in a Windows name would name a stream of the file
    writeBytes(box + ":3", plainMessage("a file of that name", "F.\n"));
    EXPECT_EQ(runEmlhost({"meta", "-f", "Subject", box + ":3"}).out, "Subject: a file of that name\n")
        << "an existing path is a path, though it ends in :N";
#endif
    const auto beyond = runEmlhost({"meta", box + ":5"});
    EXPECT_EQ(beyond.exitStatus, 2);
    EXPECT_TRUE(contains(beyond.err, "the mailbox holds 4 messages; the number after the colon goes from 1 to 4"))
        << beyond.err;
}

// cur/ and new/ are read, tmp/ is not (messages still being delivered),
// and a stray file is skipped: counted, and named with -v.
TEST(Inputs, AMaildirWithCurNewAndAStrayFile) {
    ScratchFolder scratch;
    const fs::path maildir = scratch.path() / "Maildir";
    for (const char *folder : {"cur", "new", "tmp"}) fs::create_directories(maildir / folder);
#ifdef _WIN32
    const std::string seen = "1700000000.1.host!2,S";  // Maildirs on Windows write '!' for ':'
#else
    const std::string seen = "1700000000.1.host:2,S";
#endif
    writeBytes(maildir / "cur" / seen, plainMessage("seen", "Seen body.\n"));
    writeBytes(maildir / "new" / "1700000001.2.host", plainMessage("unseen", "Unseen body.\n"));
    writeBytes(maildir / "tmp" / "1700000002.3.host", plainMessage("half", "Half"));
    writeBytes(maildir / "cur" / "stray", "not a message\n");

    const auto batch = runEmlhost({"batch", path(maildir), "--out", scratch / "out", "--no-progress"});
    EXPECT_EQ(batch.exitStatus, 0) << batch.out << batch.err;
    EXPECT_TRUE(contains(batch.out, "messages:    2 (0 rejected, 0 with errors)")) << batch.out;
    EXPECT_TRUE(contains(batch.out, "skipped:     2 (not messages: 1, Maildir tmp folders: 1)")) << batch.out;
    EXPECT_FALSE(contains(batch.out, "stray")) << "named only with -v";
    const auto tree = treeContents(scratch.path() / "out");
    EXPECT_TRUE(contains(tree.at("cur/" + seen + "/message.txt"), "Seen body."));
    EXPECT_TRUE(contains(tree.at("new/1700000001.2.host/message.txt"), "Unseen body."));

    const auto named = runEmlhost({"-v", "batch", path(maildir), "--out", scratch / "out2", "--no-progress"});
    EXPECT_TRUE(contains(named.out, "skipped  " + path(maildir / "cur" / "stray") + ": not a message")) << named.out;
    EXPECT_TRUE(contains(named.out, "skipped  " + path(maildir / "tmp") + ": a Maildir's tmp folder")) << named.out;

    const auto meta = runEmlhost({"meta", "-f", "Subject", path(maildir)});
    EXPECT_EQ(meta.exitStatus, 0) << meta.err;
    EXPECT_TRUE(contains(meta.out, ":Subject: seen\n") && contains(meta.out, ":Subject: unseen\n")) << meta.out;
    EXPECT_TRUE(contains(meta.err, "skipped 2 files (not messages: 1, Maildir tmp folders: 1; -v names them)"))
        << meta.err;
}

// In folders, what begins with a header field is a message and what
// begins with "From " a mailbox, whatever the name; the rest is skipped.
TEST(Inputs, MessagesAreKnownByTheirContentNotTheirSuffix) {
    ScratchFolder scratch;
    const fs::path in = scratch.path() / "in";
    fs::create_directories(in);
    writeBytes(in / "a.msg", plainMessage("msg", "A.\n"));
    writeBytes(in / "b.EML", plainMessage("upper", "B.\n"));
    writeBytes(in / "inbox", "From x Mon Jan  1 00:00:00 2024\n" + plainMessage("m1", "1\n") +
                                 "\nFrom x Mon Jan  1 00:00:01 2024\n" + plainMessage("m2", "2\n"));
    writeBytes(in / "notes.eml", "hello, this is not mail\n");
    const auto run = runEmlhost({"-v", "batch", path(in), "--out", scratch / "out", "--no-progress"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "messages:    4 (0 rejected, 0 with errors)")) << run.out;
    EXPECT_TRUE(contains(run.out, "skipped  " + path(in / "notes.eml") + ": not a message")) << run.out;
    const auto tree = treeContents(scratch.path() / "out");
    for (const char *file :
         {"a.msg/message.txt", "b.EML/message.txt", "inbox/0001/message.txt", "inbox/0002/message.txt"})
        EXPECT_TRUE(tree.count(file)) << file;
}

// ---- links -----------------------------------------------------------------------

#ifndef _WIN32
// A link in an input folder is skipped (counted, named with -v) unless
// --follow-links; a link named on the command line is opened as given.
TEST(Links, LinksInFoldersAreSkippedUnlessFollowed) {
    ScratchFolder scratch;
    const fs::path in = scratch.path() / "in", other = scratch.path() / "other";
    fs::create_directories(in);
    fs::create_directories(other);
    writeBytes(scratch.path() / "secret", "# config\n\nAWS_SECRET=abc123\n");
    fs::create_symlink(scratch.path() / "secret", in / "innocent.eml");
    writeBytes(other / "elsewhere.eml", plainMessage("elsewhere", "E.\n"));
    fs::create_directory_symlink(other, in / "linked");
    writeBytes(in / "real.eml", plainMessage("real", "R.\n"));

    const auto run = runEmlhost({"batch", path(in), "--out", scratch / "out", "--no-progress"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "messages:    1 (")) << run.out;
    EXPECT_TRUE(contains(run.out, "skipped:     2 (symbolic links: 2)")) << run.out;
    const auto tree = treeContents(scratch.path() / "out");
    for (const auto &[file, bytes] : tree) EXPECT_FALSE(contains(bytes, "AWS_SECRET")) << file;
    EXPECT_TRUE(tree.count("real.eml/message.txt"));

    const auto named = runEmlhost({"-v", "list", path(in)});
    EXPECT_TRUE(contains(named.err, "skipped " + path(in / "innocent.eml") + ": a symbolic link; not followed"))
        << named.err;

    // Followed when asked; the secret is then seen for what it is, not a message.
    const auto followed = runEmlhost(
        {"batch", path(in), "--out", scratch / "followed", "--follow-links", "--no-progress"});
    const auto followedTree = treeContents(scratch.path() / "followed");
    EXPECT_TRUE(followedTree.count("linked/elsewhere.eml/message.txt")) << followed.out;
    EXPECT_TRUE(contains(followed.out, "skipped:     1 (not messages: 1)")) << followed.out;

    const auto given = runEmlhost({"meta", "-f", "Subject", path(in / "linked" / "elsewhere.eml")});
    EXPECT_EQ(given.out, "Subject: elsewhere\n") << "a path on the command line is opened as given";
}

// Nothing under the output folder is followed: a link where a message
// folder or a file would go is an error, and with --force the link itself
// is replaced, never its target.
TEST(Links, NothingUnderTheOutputFolderIsFollowed) {
    ScratchFolder scratch;
    const fs::path out = scratch.path() / "bo", victim = scratch.path() / "victim";
    fs::create_directories(out);
    fs::create_directories(victim);
    writeBytes(victim / "notes.txt", "precious");
    fs::create_directory_symlink("../victim", out / "sample.eml");

    const auto refused = runEmlhost({"batch", sample(), "--out", path(out), "--no-progress"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_TRUE(contains(refused.out, "sample.eml: is a symbolic link; not followed (use --force")) << refused.out;
    const auto forced = runEmlhost({"batch", sample(), "--out", path(out), "--force", "--no-progress"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.out;
    EXPECT_FALSE(fs::is_symlink(out / "sample.eml"));
    EXPECT_TRUE(fs::is_regular_file(out / "sample.eml" / "notes.txt"));
    EXPECT_EQ(readBytes(victim / "notes.txt"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);

    // A link in a file's place, for extract as for batch.
    const fs::path folder = scratch.path() / "x";
    fs::create_directories(folder);
    fs::create_symlink(victim / "notes.txt", folder / "notes.txt");
    const auto linked = runEmlhost({"extract", sample(), "-i", "notes.txt", "-d", path(folder)});
    EXPECT_EQ(linked.exitStatus, 1);
    EXPECT_TRUE(contains(linked.err, "notes.txt: is a symbolic link; not followed")) << linked.err;
    const auto replaced = runEmlhost({"extract", sample(), "-i", "notes.txt", "-d", path(folder), "--force"});
    EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
    EXPECT_FALSE(fs::is_symlink(folder / "notes.txt"));
    EXPECT_TRUE(contains(readBytes(folder / "notes.txt"), "Meeting notes"));
    EXPECT_EQ(readBytes(victim / "notes.txt"), "precious");
}
#endif

// ---- safe output -----------------------------------------------------------------

#ifndef _WIN32
// SIGINT while a large attachment is being written: no file stands under
// its final name unless it is complete, no temporary is left, the partial
// summary is printed with exit status 130, and --skip-existing then
// finishes the batch. The signal goes when emlhost has the large file
// open and a megabyte written (its descriptor shows in /proc, with the
// file's size, though the file has no name yet); a machine fast enough to
// finish before that gets a larger attachment.
TEST(SafeOutput, AnInterruptLeavesNoPartialFileAndSkipExistingFinishes) {
    ScratchFolder scratch;
    const fs::path out = scratch.path() / "out";
    const std::string bigFolder = path(out / "big.eml");
    for (size_t megabytes = 48; megabytes <= 768; megabytes *= 4) {
        std::string payload(megabytes << 20, '\0');
        uint32_t state = 12345;
        for (char &c : payload) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
        writeBytes(scratch / "big.eml", messageWith("big", {{"big.bin", payload}}));
        fs::remove_all(out);
        emlhost_test::RunningEmlhost running(
            {"batch", scratch / "big.eml", sample(), "--out", path(out), "--jobs", "1", "--no-progress"});
        bool writing = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!writing && running.running() && std::chrono::steady_clock::now() < deadline) {
            for (const auto &file : running.openFiles())
                if (file.target.rfind(bigFolder + "/", 0) == 0 && file.size > (1u << 20)) writing = true;
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (writing) running.signal(SIGINT);
        const auto first = running.wait(300);
        ASSERT_NE(first.exitStatus, -1) << "emlhost did not end after the interrupt";
        for (const auto &[file, bytes] : treeContents(out)) {
            EXPECT_FALSE(contains(file, ".emlhost-")) << "a temporary is left: " << file;
            if (fs::path(file).filename() == "big.bin") {
                EXPECT_EQ(emlhost::sha256(bytes), emlhost::sha256(payload)) << "big.bin is there, and not complete";
            }
        }
        if (first.exitStatus == 0) continue;  // done before the signal: try a larger one
        EXPECT_EQ(first.exitStatus, 130) << first.out << first.err;
        EXPECT_TRUE(contains(first.out, "interrupted: ")) << first.out;
        EXPECT_FALSE(fs::exists(out / "big.eml" / "big.bin"));

        const auto second = runEmlhost(
            {"batch", scratch / "big.eml", sample(), "--out", path(out), "--skip-existing", "--no-progress"});
        EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
        EXPECT_EQ(emlhost::sha256(readBytes(out / "big.eml" / "big.bin")), emlhost::sha256(payload));
        EXPECT_TRUE(fs::is_regular_file(out / "sample.eml" / "data.bin"));
        return;
    }
    FAIL() << "every batch ended before it could be interrupted";
}

size_t countOf(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A folder that cannot be written gives one error and stops the run,
// instead of one error per file. Root may write anywhere, so as root the
// runs are made as the user nobody.
TEST(SafeOutput, AnUnwritableFolderGivesOneErrorAndStops) {
    ScratchFolder scratch;
    const fs::path in = scratch.path() / "in", readOnly = scratch.path() / "ro";
    fs::create_directories(in);
    for (int i = 0; i < 30; ++i) writeBytes(in / ("m" + std::to_string(i) + ".eml"), plainMessage("m", "Body.\n"));
    std::vector<Part> parts;
    for (int i = 0; i < 300; ++i) parts.push_back({"file-" + std::to_string(i) + ".txt", "x"});
    writeBytes(scratch / "many.eml", messageWith("many", parts));
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(scratch.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    RunOptions options;
    options.unprivileged = true;
    const auto probe = runEmlhostWith({"extract", sample(), "-d", path(readOnly)}, options);
    if (probe.exitStatus == 0) GTEST_SKIP() << "this user can write into a read-only folder";

    const auto batch = runEmlhostWith({"batch", path(in), "--out", path(readOnly), "--no-progress"}, options);
    EXPECT_EQ(batch.exitStatus, 1);
    EXPECT_EQ(countOf(batch.out + batch.err, "Permission denied"), 1u) << batch.out << batch.err;
    EXPECT_TRUE(contains(batch.out, "stopped:     " + path(readOnly))) << batch.out;

    const auto extract = runEmlhostWith({"extract", scratch / "many.eml", "-d", path(readOnly)}, options);
    EXPECT_EQ(extract.exitStatus, 1);
    EXPECT_EQ(countOf(extract.out + extract.err, "Permission denied"), 1u) << extract.err;
    EXPECT_TRUE(contains(extract.err, "stopped there")) << extract.err;
}
#endif

// ---- records ---------------------------------------------------------------------

// manifest.jsonl holds one line per message with where it came from and
// what was written, the same lines --json prints; two inputs of one name
// are told apart by their records.
TEST(Records, TheBatchManifestSaysWhereEveryFileCameFrom) {
    ScratchFolder scratch;
    fs::create_directories(scratch.path() / "one");
    fs::create_directories(scratch.path() / "two");
    writeBytes(scratch / "one/a.eml", plainMessage("first a", "First.\n"));
    writeBytes(scratch / "two/a.eml", readBytes(sample()));
    writeBytes(scratch / "box", fourMessageMailbox());
    const fs::path out = scratch.path() / "out";
    const auto run = runEmlhost({"batch", scratch / "one/a.eml", scratch / "two/a.eml", scratch / "box", "--out",
                                 path(out), "--json", "--no-progress"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = linesOf(readBytes(out / "manifest.jsonl"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(run.out, readBytes(out / "manifest.jsonl")) << "--json prints the manifest's lines";
    const Json first = Json::parse(lines[0]), second = Json::parse(lines[1]), third = Json::parse(lines[4]);
    EXPECT_EQ(first["input"], scratch / "one/a.eml");
    EXPECT_EQ(first["folder"], "a.eml");
    EXPECT_EQ(second["input"], scratch / "two/a.eml");
    EXPECT_EQ(second["folder"], "a.eml-2");
    EXPECT_TRUE(first["message"].is_null());
    EXPECT_EQ(third["message"], 3);
    EXPECT_EQ(third["folder"], "box/0003");
    for (const std::string &line : lines) {
        const Json record = Json::parse(line);
        EXPECT_EQ(record["status"], "done");
        EXPECT_TRUE(record["errors"].empty());
        for (const Json &file : record["files"]) {
            const std::string bytes = readBytes(out / record["folder"].get<std::string>() /
                                                file["name"].get<std::string>());
            EXPECT_EQ(file["size"], bytes.size());
            EXPECT_EQ(file["sha256"], emlhost::sha256(bytes));
        }
    }
    EXPECT_EQ(second["files"].size(), 3u) << "message.txt and two attachments";
}

// 0 when everything was done, 1 when some message failed, 2 for usage.
TEST(Records, ExitStatusesSayHowTheRunWent) {
    ScratchFolder scratch;
    writeBytes(scratch / "empty.eml", "");
    const auto done = runEmlhost({"batch", sample(), "--out", scratch / "a", "--no-progress"});
    EXPECT_EQ(done.exitStatus, 0) << done.out;
    const auto failed = runEmlhost(
        {"batch", sample(), scratch / "empty.eml", "--out", scratch / "b", "--json", "--no-progress"});
    EXPECT_EQ(failed.exitStatus, 1) << failed.out;
    EXPECT_EQ(Json::parse(linesOf(failed.out).at(1))["status"], "rejected");
    const auto usage = runEmlhost({"batch", sample(), "--out", scratch / "c", "--jobs", "zero"});
    EXPECT_EQ(usage.exitStatus, 2);
}

// ---- choosing --------------------------------------------------------------------

TEST(Choosing, ItemsByNumberNameGlobTypeAndKind) {
    ScratchFolder scratch;
    const std::string message = scratch / "m.eml";
    writeBytes(message, messageWith("choose", {{"report.pdf", "PDF", "application/pdf"},
                                               {"photo.JPG", "JPEG", "image/jpeg"},
                                               {"notes.txt", "NOTES", "text/plain"},
                                               {"", "NAMELESS"}}));
    struct Case {
        std::vector<std::string> choice;
        std::set<std::string> files;  // "*" stands for the nameless part's file
    };
    const std::vector<Case> cases = {
        {{}, {"report.pdf", "photo.JPG", "notes.txt", "*"}},
        {{"-i", "notes.txt"}, {"notes.txt"}},
        {{"notes.txt"}, {"notes.txt"}},  // the old form
        {{"2", "3"}, {"photo.JPG", "notes.txt"}},
        {{"-i", "NOTES.TXT"}, {"notes.txt"}},
        {{"-i", "*.pdf", "-i", "2"}, {"report.pdf", "photo.JPG"}},
        {{"-i", "[pr]*[fG]"}, {"report.pdf", "photo.JPG"}},
        {{"--type", "image/*"}, {"photo.JPG"}},
        {{"--type", "text/plain", "--type", "application/pdf"}, {"report.pdf", "notes.txt"}},
        {{"--attachments"}, {"report.pdf", "photo.JPG", "notes.txt"}},
        {{"--inline"}, {"*"}},
        {{"-i", "*.xyz"}, {}},
    };
    // The flat view gives the nameless part no name; the tree view names
    // it by its position (the body is part 1), which is not a name of its own.
    for (const bool flat : {true, false}) {
        const std::string nameless = flat ? "attachment-4" : "part-5.bin";
        for (size_t i = 0; i < cases.size(); ++i) {
            const fs::path out = scratch.path() / ((flat ? "flat" : "tree") + std::to_string(i));
            std::vector<std::string> args = {"extract", message, "-d", path(out)};
            if (flat) args.insert(args.begin(), "--flat");
            args.insert(args.end(), cases[i].choice.begin(), cases[i].choice.end());
            const auto run = runEmlhost(args);
            EXPECT_EQ(run.exitStatus, 0) << i << ": " << run.err;
            std::set<std::string> written, expected;
            if (fs::exists(out))
                for (const auto &entry : fs::directory_iterator(out)) written.insert(path(entry.path().filename()));
            for (const std::string &file : cases[i].files) expected.insert(file == "*" ? nameless : file);
            EXPECT_EQ(written, expected) << (flat ? "flat" : "tree") << " case " << i;
        }
    }
    const auto toStdout = runEmlhost({"extract", message, "-O", "-i", "notes.txt"});
    EXPECT_EQ(toStdout.exitStatus, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, "NOTES");
    const auto twoToStdout = runEmlhost({"extract", message, "--stdout", "--type", "*/*"});
    EXPECT_EQ(twoToStdout.exitStatus, 2);
    EXPECT_TRUE(contains(twoToStdout.err, "--stdout writes one item, and 4 are chosen")) << twoToStdout.err;
    const auto folderDash = runEmlhost({"extract", message, "-d", "-"});
    EXPECT_EQ(folderDash.exitStatus, 2);
    EXPECT_TRUE(contains(folderDash.err, "-O (--stdout) writes an item to standard output")) << folderDash.err;
}

TEST(Choosing, ANumberOrNameThatIsNotThereSaysWhatIs) {
    ScratchFolder scratch;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"extract", sample(), "7"}, "no item 7; its items are 0 to 2 (attachments: 1,2; emlhost list shows them)"},
        {{"extract", sample(), "-i", "7"}, "no item 7; its items are 0 to 2"},
        {{"extract", sample(), "-i", "minutes.txt"},
         "no item named \"minutes.txt\" (its attachments: notes.txt, data.bin)"},
    };
    for (const auto &[args, said] : cases) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-d", scratch / "out"});
        const auto run = runEmlhost(all);
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_TRUE(contains(run.err, "emlhost: " + sample() + ": " + said)) << run.err;
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "out")) << "nothing chosen, nothing made";
}

// Several inputs: text and meta prefix every line with its input (as grep
// does), extract writes each one's items into a folder named after it.
TEST(Choosing, SeveralInputs) {
    ScratchFolder scratch;
    writeBytes(scratch / "b.eml", messageWith("bee", {{"b.txt", "B"}}));
    const std::string a = sample(), b = scratch / "b.eml";
    const auto meta = runEmlhost({"meta", a, b, "Subject"});
    EXPECT_EQ(meta.exitStatus, 0) << meta.err;
    EXPECT_EQ(meta.out, a + ":Subject: Quarterly report r\u00e9sum\u00e9 and files\n" + b + ":Subject: bee\n");
    EXPECT_EQ(runEmlhost({"meta", "-f", "Subject", a, b}).out, meta.out);
    const auto text = runEmlhost({"text", "--no-progress", a, b});
    for (const std::string &line : linesOf(text.out))
        EXPECT_TRUE(line.rfind(a + ":", 0) == 0 || line.rfind(b + ":", 0) == 0) << line;
    EXPECT_TRUE(contains(text.out, b + ":The body.\n")) << text.out;
    const fs::path out = scratch.path() / "out";
    const auto extract = runEmlhost({"extract", a, b, "-d", path(out)});
    EXPECT_EQ(extract.exitStatus, 0) << extract.err;
    const auto tree = treeContents(out);
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree.at("b.eml/b.txt"), "B");
    EXPECT_TRUE(tree.count("sample.eml/notes.txt") && tree.count("sample.eml/data.bin"));
}

// ---- words -----------------------------------------------------------------------

TEST(Words, UnknownSubcommandsAndOptionsGetTheNearestName) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"lst", sample()}, "emlhost: unknown subcommand 'lst'; did you mean 'list'?"},
        {{"extarct", sample()}, "did you mean 'extract'?"},
        {{"list", "--jsn", sample()}, "emlhost: list: unknown option '--jsn'; did you mean '--json'?"},
        {{"batch", sample(), "--out", "x", "--skip"}, "did you mean '--skip-existing'?"},
        {{"--verbos", "list", sample()}, "did you mean '--verbose'?"},
        {{}, "emlhost: a subcommand is needed: list, text, extract, meta or batch"},
        {{"text", "--buffer", "10", sample()}, "emlhost: text: --buffer: "},
        {{"frobnicate"}, "emlhost: unknown subcommand 'frobnicate' (emlhost --help lists the subcommands)"},
    };
    for (const auto &[args, said] : cases) {
        const auto run = runEmlhost(args);
        EXPECT_EQ(run.exitStatus, 2) << said;
        EXPECT_TRUE(contains(run.err, said)) << run.err;
    }
}

// Columns line up on the screen: East Asian wide characters take two
// columns, a combining accent none. (The widths of the few characters
// used here are written out.)
size_t columns(std::string_view text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0u) == 0x80u) continue;
        if (byte == 0xCC)
            width += 0;  // U+0300-U+033F, combining
        else if (byte >= 0xE3 && byte <= 0xE9)
            width += 2;  // kana and CJK ideographs
        else
            width += 1;
    }
    return width;
}

TEST(Words, TablesArePaddedByDisplayWidth) {
    ScratchFolder scratch;
    writeBytes(scratch / "jp.eml", messageWith("jp", {{"\u8cc7\u6599.pdf", "1"},
                                                      {"\u65e5\u672c\u8a9e\u306e\u5831\u544a\u66f8.txt", "22"},
                                                      {"e\u0301te\u0301.txt", "333"},
                                                      {"plain.bin", "4444"}}));
    const auto run = runEmlhost({"list", scratch / "jp.eml"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    // Where the fourth cell (the size) starts, in columns, on every line.
    std::set<size_t> starts;
    for (const std::string &line : lines) {
        size_t cell = 0, at = 0;
        while (cell < 3) {
            at = line.find("  ", at);
            ASSERT_NE(at, std::string::npos) << line;
            at = line.find_first_not_of(' ', at);
            ++cell;
        }
        starts.insert(columns(std::string_view(line).substr(0, at)));
    }
    EXPECT_EQ(starts.size(), 1u) << run.out;
    EXPECT_EQ(*starts.begin(), 15u + 2u + 18u + 2u)
        << "the widest name, indented one level, 7 wide characters and .txt, is 20 columns";
}

}  // namespace
