// items_corpus_test.cpp - the item catalogue and extraction over every
// message of the corpus: every item answers, every attachment
// extracts, and each well-formed base64 or quoted-printable attachment of
// a non-text type decodes to the bytes Python's email package decodes
// from the same part (tests/golden/corpus_attachments.tsv, made by
// tests/tools/attachment_hashes.py; EML_UPDATE_GOLDEN=1 makes it anew).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/items_support.h"
#include "support/loaded_plugin.h"
#include "support/message_corpus.h"

using namespace emlhost;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

std::unique_ptr<InputStream> openCorpusFile(const std::string &relative) {
    return InputStream::fromFile(emltest::corpusPath(relative));
}

// One row of the golden file without its path, which becomes the key of the map; size and sha256
// describe the decoded bytes, not the encoded part.
struct GoldenAttachment {
    std::string name;
    size_t size;
    std::string sha256;
};

const std::string kGoldenFile = std::string(EML_GOLDEN_DIR) + "/corpus_attachments.tsv";

// Errors are recorded with EXPECT and ADD_FAILURE because the fatal ASSERT macros need a function
// that returns void. The map can therefore come back empty or partial, and the caller has to test
// it for emptiness before relying on it.
std::map<std::string, std::vector<GoldenAttachment>> readGolden() {
    if (emltest::updatingGolden()) {
        // EML_SOURCE_DIR is pasted between string literals, so it must itself be defined as a
        // literal. The quotes around the paths keep one with blanks a single shell argument.
        const std::string command = "python3 \"" EML_SOURCE_DIR "/tests/tools/attachment_hashes.py\" \"" +
                                    std::string(EML_CORPUS_DIR) + "\" \"" + kGoldenFile + "\"";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::map<std::string, std::vector<GoldenAttachment>> golden;
    std::ifstream in(kGoldenFile);
    EXPECT_TRUE(in) << kGoldenFile;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, name, size, digest;
        // An empty name between two tabs is accepted, but a line that stops right after its third
        // tab counts as malformed, since the last getline then extracts nothing.
        if (!std::getline(fields, path, '\t') || !std::getline(fields, name, '\t') ||
            !std::getline(fields, size, '\t') || !std::getline(fields, digest, '\t')) {
            ADD_FAILURE() << "malformed line: " << line;
            continue;
        }
        golden[path].push_back({name, std::stoul(size), digest});
    }
    return golden;
}

}  // namespace

TEST(ItemCorpus, EveryItemAnswersAndEveryAttachmentExtracts) {
    const std::vector<std::string> messages = emltest::corpusMessages();
    // Without this bound an empty or misplaced corpus would run no iteration and check no message.
    ASSERT_GT(messages.size(), 300u);
    long opened = 0, attachments = 0;
    for (const std::string &path : messages) {
        for (uint32_t flags : {0u, OPEN_ROOT_ITEM | OPEN_ATTACHMENTS_FOLDER}) {
            SCOPED_TRACE(path + (flags ? " (root item)" : ""));
            Message message(plugin(), openCorpusFile(path), flags);
            if (!message.ok()) continue;  // a rejected message has no items
            ++opened;
            const int32_t count = message.itemCount();
            // Without flags item 0 is the message; with them item 0 is the root folder and item 1
            // the message. A message with three attachments thus has 4 items (attachments 1 to 3)
            // or 5 items (attachments 2 to 4).
            const int32_t first = flags ? 2 : 1;  // the first attachment's item
            ASSERT_EQ(count, message.subfileCount() + first);
            Request request;
            // The range runs one past both ends, so -1 and count itself are asked for too and must
            // be refused.
            for (int32_t item = -1; item <= count; ++item) {
                ItemRecord record = message.itemInfo(item, request);
                const bool exists = item >= 0 && item < count;
                EXPECT_EQ(record.status, exists ? STATUS_OK : STATUS_BAD_ARGUMENT) << "item " << item;
                EXPECT_TRUE(record.blocksFromRequest);
                if (!exists || item < first) continue;
                ++attachments;
                OutputStream output;
                // No extraction can count -7 bytes, so the comparison with the collected bytes
                // below shows that the count was really written.
                output.raw()->byteCount = -7;
                EXPECT_EQ(message.extract(item, output), STATUS_OK) << "item " << item;
                // An attachment with nothing in it still succeeds, but the output must not even be
                // opened.
                if (record.info.size < 1) {
                    EXPECT_EQ(output.opens(), 0);
                    continue;
                }
                EXPECT_EQ(output.closes(), 1);
                EXPECT_EQ(output.byteCount(), static_cast<int32_t>(output.bytes().size()));
                for (int32_t size : output.writeSizes()) EXPECT_TRUE(size >= 1 && size <= 4096) << size;
            }
            // The request is shared by the items of one message, and each record has left its
            // scope by now, so a block still live here was never released.
            EXPECT_EQ(request.memory().liveBlocks(), 0);
        }
    }
    EXPECT_GT(opened, 0);
    EXPECT_GT(attachments, 0);
}

TEST(ItemCorpus, DecodedAttachmentsMatchPythonsEmailPackage) {
    const auto golden = readGolden();
    ASSERT_FALSE(golden.empty());
    long compared = 0;
    for (const auto &[path, expected] : golden) {
        SCOPED_TRACE(path);
        Message message(plugin(), openCorpusFile(path), 0);
        EXPECT_TRUE(message.ok()) << message.status();
        // Attachment items by name (names are unique among these parts).
        std::map<std::string, int32_t> items;
        Request request;
        for (int32_t item = 1; item < message.itemCount(); ++item) items[message.itemInfo(item, request).name] = item;
        for (const GoldenAttachment &want : expected) {
            SCOPED_TRACE(want.name);
            const auto found = items.find(want.name);
            if (found == items.end()) {
                ADD_FAILURE() << "the reader lists no attachment of this name";
                continue;
            }
            OutputStream output;
            EXPECT_EQ(message.extract(found->second, output), STATUS_OK);
            EXPECT_EQ(output.bytes().size(), want.size);
            EXPECT_EQ(itemstest::sha256Hex(output.bytes()), want.sha256);
            ++compared;
        }
    }
    // The golden map is known to be non-empty, so zero here would mean that not one listed name
    // was found.
    EXPECT_GT(compared, 0);
}
