// memcpy_bench.cpp - the machine's memory-copy bandwidth, the reference for
// the scan: memcpy of 64 MiB between two page-aligned buffers.
#include <cstring>

#include "support.h"

namespace {

void BM_Memcpy64MiB(benchmark::State &state) {
    constexpr size_t kSize = size_t{64} << 20;
    bench::AlignedBuffer from(kSize), to(kSize);
    if (!from.data || !to.data) {
        state.SkipWithError("cannot allocate the buffers");
        return;
    }
    for (auto _ : state) {
        std::memcpy(to.data, from.data, kSize);
        benchmark::DoNotOptimize(to.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

}  // namespace

BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond);
