// Every message of the corpus opens, or is rejected with a
// documented status, and leaves no reader block behind; what the scan
// found is compared with a committed readable dump per message under
// golden/structure/ (EML_UPDATE_GOLDEN=1 rewrites the dumps).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "internal/structure_support.h"
#include "support/message_corpus.h"

namespace {

namespace fs = std::filesystem;

bool updating() {
    const char *value = std::getenv("EML_UPDATE_GOLDEN");
    return value && std::string(value) == "1";
}

TEST(StructureCorpus, EveryMessageMatchesItsGoldenDump) {
    const fs::path golden = fs::path(EML_GOLDEN_DIR) / "structure";
    ASSERT_TRUE(fs::is_directory(EML_CORPUS_DIR)) << EML_CORPUS_DIR;
    const std::vector<std::string> messages = emltest::corpusMessages();
    ASSERT_GE(messages.size(), 300u);

    std::set<fs::path> expectedDumps;
    int opened = 0, rejected = 0;
    for (const std::string &relative : messages) {
        SCOPED_TRACE(relative);
        std::string bytes;
        ASSERT_TRUE(emlhost::readFile(emltest::corpusPath(relative), bytes));
        auto open = structtest::openBytes(bytes);
        if (open->context) {
            ++opened;
            EXPECT_EQ(open->context->fileSize, static_cast<int32_t>(bytes.size()));
        } else {
            ++rejected;
            EXPECT_EQ(open->status, STATUS_OPEN_FAILED);
            EXPECT_TRUE(open->lastError() == STATUS_OK || open->lastError() == STATUS_BAD_FORMAT) << open->lastError();
        }
        std::string dump = structtest::dumpOpen(*open);
        open->close();
        EXPECT_EQ(open->services->memory().liveBlocks(), 0);

        const fs::path dumpPath = golden / (relative + ".txt");
        expectedDumps.insert(dumpPath);
        if (updating()) {
            fs::create_directories(dumpPath.parent_path());
            std::ofstream(dumpPath, std::ios::binary) << dump;
            continue;
        }
        std::string committed;
        ASSERT_TRUE(emlhost::readFile(dumpPath.string(), committed)) << "missing " << dumpPath;
        EXPECT_EQ(dump, committed);
    }
    // No dump without its message.
    if (fs::is_directory(golden)) {
        for (const auto &entry : fs::recursive_directory_iterator(golden)) {
            if (!entry.is_regular_file() || expectedDumps.count(entry.path())) continue;
            if (updating()) {
                fs::remove(entry.path());
            } else {
                ADD_FAILURE() << "dump without a corpus message: " << entry.path();
            }
        }
    }
    RecordProperty("opened", opened);
    RecordProperty("rejected", rejected);
    std::printf("corpus: %d opened, %d rejected\n", opened, rejected);
}

// Short reads after the first block end blocks anywhere (nothing is held back): whatever the
// tables then hold, every open ends with a documented status, inside its
// blocks (checked under the sanitizers) and without leaks.
TEST(StructureCorpus, EveryMessageSurvivesShortReads) {
    for (const std::string &relative : emltest::corpusMessages()) {
        std::string bytes;
        ASSERT_TRUE(emlhost::readFile(emltest::corpusPath(relative), bytes));
        for (int32_t size : {1, 3, 64, 1000, 4095}) {
            SCOPED_TRACE(relative + " short reads of " + std::to_string(size));
            structtest::Opened open;
            auto stream = emlhost::InputStream::fromBytes(bytes);
            stream->faults().shortRead = size;
            stream->faults().shortReadFrom = 2;  // the first block still finds the line end
            stream->applyFaults();
            structtest::openStream(open, std::move(stream));
            if (open.context) {
                EXPECT_EQ(open.context->fileSize, static_cast<int32_t>(bytes.size()));
                EXPECT_LE(open.context->sectionCount, open.context->sectionCapacity);
                for (int32_t i = 0; i < open.context->partCount; ++i) {
                    EXPECT_LT(open.context->parts[i].sectionIndex, open.context->sectionCount + 1);
                }
            } else {
                EXPECT_EQ(open.status, STATUS_OPEN_FAILED);
            }
            open.close();
            EXPECT_EQ(open.services->memory().liveBlocks(), 0);
        }
    }
}

}  // namespace
