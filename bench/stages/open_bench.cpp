// open_bench.cpp - open (the structure scan) of every generated message over
// an in-memory and a file host stream, and of the many-attachment messages
// with a host whose realloc moves every block.
#include "support.h"

namespace {

void BM_Open(benchmark::State &state, const char *key, bench::Source source, bool moveOnRealloc) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened first(state, *in, source, moveOnRealloc);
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
        ReaderContext *context = table.openEx()(stream, services.raw(), 0, nullptr, nullptr, &status);
        benchmark::DoNotOptimize(context);
        table.closeEx()(context);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in->size));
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
