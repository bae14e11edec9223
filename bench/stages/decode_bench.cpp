// decode_bench.cpp - the decoding kernels alone, on base64 mail lines in
// 4096-byte blocks as the block reader hands them out: the vector and the
// portable base64 line decoder, and the run-end search of the emitter.
#include <string>
#include <vector>

#include "codec/base64.h"
#include "render/run_scan.h"
#include "support.h"

namespace {

// The first 64 MiB-message bytes of base64 lines (after the part header).
const std::string *base64Text(benchmark::State &state) {
    const bench::Input *in = bench::input(state, "b64_64m");
    if (!in) return nullptr;
    // Kept across calls, so the slice is cut once and both decoders work on the same bytes.
    static std::string text;
    if (text.empty()) {
        const std::string &bytes = in->bytes();
        const size_t start = bytes.find("filename=\"random-64m.bin\"\r\n\r\n");
        if (start == std::string::npos) return nullptr;
        // The marker searched for is 29 characters long, including the blank line that ends the
        // part header, so the slice starts at the first base64 character. It takes at most 16 MiB,
        // which is 4096 blocks of 4096 bytes.
        text = bytes.substr(start + 29, size_t{16} << 20);
    }
    return &text;
}

using Base64Decoder = eml::DecodeStep (*)(const uint8_t *, size_t, uint8_t *, size_t);

void BM_Base64Lines(benchmark::State &state, Base64Decoder decode) {
    const std::string *text = base64Text(state);
    if (!text) return;
    const auto *p = reinterpret_cast<const uint8_t *>(text->data());
    // Base64 makes three bytes out of four characters, so a 4096-byte block yields at most 3072
    // and fits.
    std::vector<uint8_t> out(4096);
    size_t produced = 0;
    for (auto _ : state) {
        // Each block is decoded on its own from a multiple of 4096, with nothing carried over from
        // the one before. A shorter tail is left out, and the byte count below rounds down to
        // match: 10000 bytes would count as 8192.
        for (size_t at = 0; at + 4096 <= text->size(); at += 4096)
            produced += decode(p + at, 4096, out.data(), out.size()).produced;
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(produced);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size() / 4096 * 4096));
}

void BM_RunBreak(benchmark::State &state, bool vector) {
    const bench::Input *in = bench::input(state, "body_7bit_32m");
    if (!in) return;
    const auto *begin = reinterpret_cast<const uint8_t *>(in->bytes().data());
    const uint8_t *end = begin + in->bytes().size();
    // The function is chosen before timing starts, so the loop holds no branch on the variant.
    auto find = vector ? eml::findRunBreak : eml::findRunBreakPortable;
    for (auto _ : state) {
        size_t breaks = 0;
        // Resuming one byte past the result guarantees progress; without the + 1 a break at p
        // would be found again forever.
        for (const uint8_t *p = begin; p < end; ++breaks) p = find(p, end) + 1;
        benchmark::DoNotOptimize(breaks);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in->size));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Base64Lines, vector, eml::decodeBase64Lines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64Lines, portable, eml::decodeBase64LinesPortable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunBreak, vector, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunBreak, portable, false)->Unit(benchmark::kMillisecond);
