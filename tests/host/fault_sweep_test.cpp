// fault_sweep_test.cpp - fault injection over a host's whole call sequence
// (open, container info, item info for every item, extraction of every
// attachment, a rendering, metadata by default and by name, close), in the
// flat view and in the tree view (OPEN_MIME_TREE): the
// n-th allocation of the reader's own memory or of the request's memory
// fails, the n-th seek or read of the input fails, or every read after the
// first is short. Each run is checked call by call by the robust session
// (documented statuses, the partial-result shapes, nothing handed back
// outside its block) and must leave no block behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/fixture_files.h"
#include "support/robust_session.h"

namespace {

// Each fixture in each view; the tree fixtures add nested parts, an
// attached message, an x-uuencoded part, and HTML and flowed bodies
// through their converters.
struct SweepCase {
    const char *fixture;  // below the fixture folder
    uint32_t view;        // 0 or OPEN_MIME_TREE
};

const SweepCase kCases[] = {
    {"robust/single_part.eml", 0},
    {"robust/multipart_attachments.eml", 0},
    {"robust/base64_body.eml", 0},
    {"robust/qp_body.eml", 0},
    {"robust/encoded_words.eml", 0},
    {"robust/single_part.eml", OPEN_MIME_TREE},
    {"robust/multipart_attachments.eml", OPEN_MIME_TREE},
    {"robust/base64_body.eml", OPEN_MIME_TREE},
    {"robust/qp_body.eml", OPEN_MIME_TREE},
    {"robust/encoded_words.eml", OPEN_MIME_TREE},
    {"tree/signed.eml", OPEN_MIME_TREE},
    {"tree/top_rfc822.eml", OPEN_MIME_TREE},
    {"tree/uuencode.eml", OPEN_MIME_TREE},
    {"tree/html_body.eml", OPEN_MIME_TREE},
    {"tree/flowed_delsp.eml", OPEN_MIME_TREE},
};

std::string fixture(const std::string &name) { return emltest::fixtureBytes(name); }

struct SweepRun {
    bool opened = false;
    int32_t openStatus = 0;
    long servicesCalls = 0, servicesFailures = 0;
    long requestCalls = 0, requestFailures = 0;
    long seeks = 0, reads = 0;
    std::vector<std::string> findings;
};

// Every attachment is extracted and the rendering uses a buffer smaller
// than the header block, so that it spans several calls.
SweepRun fullSequence(const std::string &message, uint32_t view, robust::SessionOptions options) {
    options.openFlags = OPEN_ROOT_ITEM | view;
    options.moveOnRealloc = true;
    options.keepTranscript = false;
    robust::Findings findings;
    SweepRun run;
    {
        robust::Session s(emlhost::defaultPlugin(), message, options, findings);
        run.opened = s.open();
        run.openStatus = s.openStatus();
        if (run.opened) {
            s.containerInfo();
            for (int32_t item = 0; item < s.itemCount(); ++item) s.itemInfo(item);
            for (int32_t item = s.messageItem() + 1; item < s.itemCount(); ++item) s.extractItem(item);
            s.renderEx(300, 0);
            s.metadata(s.messageItem(), {});
            s.metadata(s.messageItem(), {{"Subject", 1}, {"to", 1}, {"Date:", 1}, {"X-Absent", 1}});
        }
        s.close();
        run.servicesCalls = s.servicesMemory().allocCalls();
        run.servicesFailures = s.servicesMemory().failures();
        run.requestCalls = s.requestMemory().allocCalls();
        run.requestFailures = s.requestMemory().failures();
        run.seeks = s.input().seeks();
        run.reads = s.input().reads();
    }
    run.findings = findings.list();
    return run;
}

std::string report(const SweepRun &run) {
    std::string out;
    for (const std::string &line : run.findings) out += line + "\n";
    return out;
}

class FaultSweep : public testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(emlhost::defaultPlugin().ok()) << emlhost::defaultPlugin().error();
        message_ = fixture(GetParam().fixture);
        view_ = GetParam().view;
        clean_ = fullSequence(message_, view_, {});
        ASSERT_TRUE(clean_.findings.empty()) << report(clean_);
        ASSERT_TRUE(clean_.opened) << GetParam().fixture << " refused with status " << clean_.openStatus;
    }
    std::string message_;
    uint32_t view_ = 0;
    SweepRun clean_;
};

// Fails the n-th call for every n until a run makes no more calls; calls
// and failures read the counters of the memory under test.
template <typename Configure, typename Calls, typename Failures>
void sweepAllocations(const std::string &message, uint32_t view, Configure configure, Calls calls, Failures failures) {
    for (long n = 1;; ++n) {
        robust::SessionOptions options;
        configure(options, n);
        const SweepRun run = fullSequence(message, view, options);
        EXPECT_TRUE(run.findings.empty()) << "call " << n << " failing:\n" << report(run);
        if (failures(run) == 0) {
            EXPECT_LT(calls(run), n);
            break;
        }
        ASSERT_LT(n, 100000) << "the sweep does not end";
    }
}

TEST_P(FaultSweep, EveryReaderAllocationFails) {
    sweepAllocations(
        message_, view_, [](robust::SessionOptions &o, long n) { o.failServicesAllocNth = n; },
        [](const SweepRun &r) { return r.servicesCalls; }, [](const SweepRun &r) { return r.servicesFailures; });
    // The first allocation is the context itself.
    robust::SessionOptions first;
    first.failServicesAllocNth = 1;
    EXPECT_EQ(fullSequence(message_, view_, first).openStatus, STATUS_NO_MEMORY);
}

TEST_P(FaultSweep, EveryRequestAllocationFails) {
    ASSERT_GT(clean_.requestCalls, 0);
    sweepAllocations(
        message_, view_, [](robust::SessionOptions &o, long n) { o.failRequestAllocNth = n; },
        [](const SweepRun &r) { return r.requestCalls; }, [](const SweepRun &r) { return r.requestFailures; });
}

TEST_P(FaultSweep, EverySeekFails) {
    for (long n = 1; n <= clean_.seeks + 1; ++n) {
        robust::SessionOptions options;
        options.inputFaults.failSeekNth = n;
        const SweepRun run = fullSequence(message_, view_, options);
        EXPECT_TRUE(run.findings.empty()) << "seek " << n << " failing:\n" << report(run);
        if (n == 1) EXPECT_EQ(run.openStatus, STATUS_STREAM_ERROR);  // open's rewind
    }
}

TEST_P(FaultSweep, EveryReadFails) {
    for (long n = 1; n <= clean_.reads + 1; ++n) {
        robust::SessionOptions options;
        options.inputFaults.failReadNth = n;
        const SweepRun run = fullSequence(message_, view_, options);
        EXPECT_TRUE(run.findings.empty()) << "read " << n << " failing:\n" << report(run);
    }
}

TEST_P(FaultSweep, ShortReadsAfterTheFirst) {
    for (int32_t size : {1, 7, 4095}) {
        robust::SessionOptions options;
        options.inputFaults.shortRead = size;
        options.inputFaults.shortReadFrom = 2;
        const SweepRun run = fullSequence(message_, view_, options);
        EXPECT_TRUE(run.opened) << "reads of " << size;
        EXPECT_TRUE(run.findings.empty()) << "reads of " << size << ":\n" << report(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FaultSweep, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SweepCase> &info) {
                             std::string name = info.param.fixture;
                             name = name.substr(name.find('/') + 1);
                             return name.substr(0, name.find('.')) + (info.param.view ? "_tree" : "");
                         });

// A first block without a line end is refused by design, so a short first
// read only tests the refusal.
TEST(FaultSweepFirstRead, ShortFirstReadWithoutLineEndIsRefused) {
    ASSERT_TRUE(emlhost::defaultPlugin().ok());
    robust::SessionOptions options;
    options.inputFaults.shortRead = 7;
    options.inputFaults.shortReadFrom = 1;
    robust::Findings findings;
    robust::Session s(emlhost::defaultPlugin(), fixture("robust/single_part.eml"), options, findings);
    EXPECT_FALSE(s.open());
    EXPECT_EQ(s.openStatus(), STATUS_OPEN_FAILED);
    EXPECT_EQ(s.lastError(), STATUS_BAD_FORMAT);
    s.close();
    EXPECT_TRUE(findings.clean()) << findings.summary();
}

// The tree view reads lines of any length: short reads from the first on
// change nothing but the header passes of the flat view it shares.
TEST(FaultSweepFirstRead, ShortReadsFromTheFirstInTheTreeView) {
    ASSERT_TRUE(emlhost::defaultPlugin().ok());
    for (const char *name : {"robust/multipart_attachments.eml", "tree/top_rfc822.eml"}) {
        for (int32_t size : {1, 7, 4095}) {
            robust::SessionOptions options;
            options.inputFaults.shortRead = size;
            options.inputFaults.shortReadFrom = 1;
            const SweepRun run = fullSequence(fixture(name), OPEN_MIME_TREE, options);
            EXPECT_TRUE(run.opened) << name << " reads of " << size;
            EXPECT_TRUE(run.findings.empty()) << name << " reads of " << size << ":\n" << report(run);
        }
    }
}

}  // namespace
