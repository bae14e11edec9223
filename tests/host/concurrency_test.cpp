// concurrency_test.cpp - every corpus message listed, extracted, rendered
// and read as metadata on 8 threads at once, one context per message at a
// time, in the flat and the tree view, must give exactly what a sequential
// run gives, and the robust session finds nothing wrong in either. The reader keeps no
// state outside its contexts; under ThreadSanitizer (preset tsan) this
// also proves that nothing is shared between contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "emlhost_lib.h"
#include "support/message_corpus.h"
#include "support/robust_session.h"

namespace {

struct Message {
    std::string path;
    std::string bytes;
    uint32_t view = 0;  // 0 or OPEN_MIME_TREE
};

// Every message of the corpus, read into memory.
std::vector<Message> corpus() {
    std::vector<Message> messages;
    for (const std::string &relative : emltest::corpusMessages()) {
        Message m{emltest::corpusPath(relative), {}};
        if (!emlhost::readFile(m.path, m.bytes)) continue;
        messages.push_back(m);
        m.view = OPEN_MIME_TREE;
        messages.push_back(std::move(m));
    }
    return messages;
}

struct Digest {
    std::string transcript;  // items, attachment fingerprints, rendering and metadata
    std::string findings;    // invariant breaches, if any
};

// What a host learns from one message.
Digest digest(const Message &message) {
    robust::Findings findings;
    robust::SessionOptions options;
    options.openFlags = OPEN_ROOT_ITEM | message.view;
    Digest out;
    {
        robust::Session s(emlhost::defaultPlugin(), message.bytes, options, findings);
        if (s.open()) {
            s.containerInfo();
            for (int32_t item = 0; item < s.itemCount(); ++item) s.itemInfo(item);
            for (int32_t item = s.messageItem() + 1; item < s.itemCount(); ++item) s.extractItem(item);
            s.renderEx(65536, 0);
            s.metadata(s.messageItem(), {});
        }
        s.close();
        out.transcript = s.transcript();
    }
    out.findings = findings.summary();
    return out;
}

TEST(Concurrency, EightThreadsGiveTheSequentialResults) {
    ASSERT_TRUE(emlhost::defaultPlugin().ok()) << emlhost::defaultPlugin().error();
    const std::vector<Message> messages = corpus();
    ASSERT_FALSE(messages.empty()) << "no corpus under " << EML_CORPUS_DIR;

    std::vector<Digest> sequential;
    for (const Message &m : messages) sequential.push_back(digest(m));

    std::vector<Digest> parallel(messages.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&]() {
            for (size_t i = next++; i < messages.size(); i = next++) parallel[i] = digest(messages[i]);
        });
    }
    for (std::thread &t : threads) t.join();

    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string what = messages[i].path + (messages[i].view ? " (tree view)" : "");
        EXPECT_EQ(parallel[i].transcript, sequential[i].transcript) << what;
        EXPECT_EQ(sequential[i].findings, "") << what;
        EXPECT_EQ(parallel[i].findings, "") << what;
    }
}

}  // namespace
