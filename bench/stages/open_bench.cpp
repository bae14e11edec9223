// open_bench.cpp - open (the structure scan) of every generated message over
// an in-memory and a file host stream, and of the many-attachment messages
// with a host whose realloc moves every block; the tree view's scan of the
// large ones beside them, and of a message of 300,000 tiny parts made in
// memory.
#include <string>

#include "support.h"

namespace {

void BM_Open(benchmark::State &state, const char *key, bench::Source source, bool moveOnRealloc, uint32_t flags = 0) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened first(state, *in, source, moveOnRealloc, flags);
    if (!first.ok()) return;
    const emlhost::Plugin &table = *first.table;
    if (table.getSubfileCount()(first.context) != static_cast<int32_t>(in->attachments.size())) {
        state.SkipWithError("open found a different number of attachments");
        return;
    }
    table.closeEx()(first.context);
    first.context = nullptr;

    emlhost::Services &services = first.services;
    HostStream *stream = first.stream->raw();
    services.memory().resetPeak();
    for (auto _ : state) {
        int32_t status = 0;
        ReaderContext *context = table.openEx()(stream, services.raw(), flags, nullptr, nullptr, &status);
        benchmark::DoNotOptimize(context);
        table.closeEx()(context);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in->size));
    bench::reportHostPeak(state, services.memory());
}

// The tree view's records for every part: host memory at its peak, and
// the time of the scan, for parts of a few bytes each.
void BM_OpenTreeTinyParts(benchmark::State &state) {
    const emlhost::Plugin *table = bench::plugin(state);
    if (!table) return;
    const auto parts = static_cast<size_t>(state.range(0));
    std::string message = "Subject: tiny parts\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n";
    for (size_t i = 0; i < parts; ++i) message += "--b\nContent-Type: image/gif\n\nG\n";
    message += "--b--\n";
    const size_t size = message.size();
    auto stream = emlhost::InputStream::fromBytes(std::move(message));
    emlhost::Services services;
    int32_t status = 0;
    ReaderContext *first = table->openEx()(stream->raw(), services.raw(), OPEN_MIME_TREE, nullptr, nullptr, &status);
    if (!first || table->getSubfileCount()(first) != static_cast<int32_t>(parts)) {
        state.SkipWithError("the tree view found a different number of parts");
        if (first) table->closeEx()(first);
        return;
    }
    table->closeEx()(first);
    services.memory().resetPeak();
    for (auto _ : state) {
        ReaderContext *context = table->openEx()(stream->raw(), services.raw(), OPEN_MIME_TREE, nullptr, nullptr,
                                                 &status);
        benchmark::DoNotOptimize(context);
        table->closeEx()(context);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    bench::reportHostPeak(state, services.memory());
}

using bench::Source;

}  // namespace

#define EML_OPEN(key)                                                                                    \
    BENCHMARK_CAPTURE(BM_Open, key##_memory, #key, Source::Memory, false)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_Open, key##_file, #key, Source::File, false)->Unit(benchmark::kMillisecond)

EML_OPEN(b64_64m);
EML_OPEN(qp_32m);
EML_OPEN(raw_32m);
EML_OPEN(many_2000);
EML_OPEN(many_20000);
EML_OPEN(body_7bit_32m);
EML_OPEN(body_b64_16m);
EML_OPEN(body_qp_16m);
EML_OPEN(header_20k);
BENCHMARK_CAPTURE(BM_Open, many_2000_moving_realloc, "many_2000", Source::Memory, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Open, many_20000_moving_realloc, "many_20000", Source::Memory, true)
    ->Unit(benchmark::kMillisecond);

// The tree view beside the flat one (rows above): the same inputs.
#define EML_OPEN_TREE(key)                                                                     \
    BENCHMARK_CAPTURE(BM_Open, key##_tree_memory, #key, Source::Memory, false, OPEN_MIME_TREE) \
        ->Unit(benchmark::kMillisecond)

EML_OPEN_TREE(b64_64m);
EML_OPEN_TREE(many_2000);
EML_OPEN_TREE(many_20000);
BENCHMARK_CAPTURE(BM_Open, many_2000_tree_moving_realloc, "many_2000", Source::Memory, true, OPEN_MIME_TREE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Open, many_20000_tree_moving_realloc, "many_20000", Source::Memory, true, OPEN_MIME_TREE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTreeTinyParts)->Arg(300000)->Unit(benchmark::kMillisecond);
