// extract_bench.cpp - attachment extraction into a discarding host output
// stream: the base64, quoted-printable and raw attachments one at a time
// (quoted-printable also in the tree view, which decodes it as Python
// does), and every attachment of the many-attachment messages. The output of a
// first extraction is checked against the manifest before anything is timed.
#include "support.h"

namespace {

// Extracts attachment index (0-based) into a collecting stream and checks it.
bool checkAttachment(benchmark::State &state, const bench::Opened &opened, const bench::Input &in, size_t index) {
    // This stream keeps what it receives, unlike the discarding ones in the timed loops, because
    // the bytes are needed for the comparison.
    emlhost::OutputStream out;
    // Attachments are numbered from 1 in the item interface, so manifest index 0 is item 1.
    int32_t status = opened.table->extractItem()(opened.context, static_cast<int32_t>(index) + 1, out.raw(), nullptr,
                                                 nullptr, 0);
    // The output is looked at only after a successful status. For text attachments matches also
    // accepts a difference in line ends alone.
    if (status != STATUS_OK || !in.attachments[index].matches(out.bytes())) {
        state.SkipWithError(("wrong output for " + in.attachments[index].name).c_str());
        return false;
    }
    return true;
}

void BM_Extract(benchmark::State &state, const char *key, bench::Source source, uint32_t flags = 0) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened opened(state, *in, source, false, flags);
    // Only the first attachment is checked, since it is the only one timed here; the input must
    // therefore have at least one.
    if (!opened.ok() || !checkAttachment(state, opened, *in, 0)) return;
    emlhost::OutputStream out;
    out.setDiscard(true);
    // Restarts the peak after opening and checking, so the figure reported at the end belongs to
    // the timed loop.
    opened.services.memory().resetPeak();
    for (auto _ : state) {
        out.clear();
        opened.table->extractItem()(opened.context, 1, out.raw(), nullptr, nullptr, 0);
    }
    // The rate is based on the size of the encoded message, not on the decoded output, whose size
    // is given separately as out_B.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in->size));
    state.counters["out_B"] = benchmark::Counter(static_cast<double>(out.bytesWritten()));
    bench::reportHostPeak(state, opened.services.memory());
}

// Extracts every attachment in turn from one open context, so the time includes whatever it costs
// to reach each item. With moveOnRealloc set, the host moves blocks when they are resized.
void BM_ExtractAll(benchmark::State &state, const char *key, bool moveOnRealloc) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened opened(state, *in, bench::Source::Memory, moveOnRealloc);
    if (!opened.ok()) return;
    // One wrong attachment ends the benchmark before any timing; checkAttachment has already
    // recorded the error.
    for (size_t i = 0; i < in->attachments.size(); ++i)
        if (!checkAttachment(state, opened, *in, i)) return;
    emlhost::OutputStream out;
    out.setDiscard(true);
    const auto count = static_cast<int32_t>(in->attachments.size());
    opened.services.memory().resetPeak();
    for (auto _ : state) {
        // Item numbers run from 1 up to and including count.
        for (int32_t item = 1; item <= count; ++item) {
            out.clear();
            opened.table->extractItem()(opened.context, item, out.raw(), nullptr, nullptr, 0);
        }
    }
    // One iteration counts the message's bytes once, however many attachments it has, but counts
    // each attachment as an item: 5 iterations over 2000 attachments give 10000 items.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in->size));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    bench::reportHostPeak(state, opened.services.memory());
}

using bench::Source;

}  // namespace

BENCHMARK_CAPTURE(BM_Extract, b64_64m_memory, "b64_64m", Source::Memory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, b64_64m_file, "b64_64m", Source::File)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, qp_32m_memory, "qp_32m", Source::Memory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, qp_32m_file, "qp_32m", Source::File)->Unit(benchmark::kMillisecond);
// The flag reaches the open call through Opened, so this row and the plain one differ only in the
// view used.
BENCHMARK_CAPTURE(BM_Extract, qp_32m_tree_memory, "qp_32m", Source::Memory, OPEN_MIME_TREE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, qp_32m_tree_file, "qp_32m", Source::File, OPEN_MIME_TREE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, raw_32m_memory, "raw_32m", Source::Memory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, raw_32m_file, "raw_32m", Source::File)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAll, many_2000, "many_2000", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAll, many_20000, "many_20000", false)->Unit(benchmark::kMillisecond);
// These two repeat the rows above with a moving realloc, so the difference between them shows what
// moved blocks cost.
BENCHMARK_CAPTURE(BM_ExtractAll, many_2000_moving_realloc, "many_2000", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAll, many_20000_moving_realloc, "many_20000", true)->Unit(benchmark::kMillisecond);
