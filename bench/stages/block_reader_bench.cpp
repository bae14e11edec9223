// block_reader_bench.cpp - the block reader alone: readBlock over a whole
// message from an in-memory host stream, in raw mode, in line mode, and in
// line mode with the message's boundary delimiter set (as during the scan).
#include <cstring>
#include <memory>

#include "structure/structure.h"
#include "support.h"

namespace {

// Raw sets rawMode to 1, while both line modes leave it 0. LineWithDelimiter differs from Line
// only in that the context also carries a delimiter and its length.
enum class Mode { Raw, Line, LineWithDelimiter };

// "--" and the boundary of the top-level Content-Type, or empty.
std::string delimiterOf(const std::string &message) {
    size_t at = message.find("boundary=\"");
    if (at == std::string::npos) return {};
    // Skips the 10 characters of boundary=" so that at stands on the value: boundary="abc" gives
    // "--abc". An unquoted boundary is not recognised, and a missing closing quote gives an empty
    // result.
    at += 10;
    size_t end = message.find('"', at);
    return end == std::string::npos ? std::string() : "--" + message.substr(at, end - at);
}

void BM_BlockReader(benchmark::State &state, const char *key, Mode mode) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    emlhost::Services services;
    auto stream = bench::streamOver(*in, bench::Source::Memory);
    auto context = std::make_unique<ReaderContext>();
    context->host = services.raw();
    context->stream = stream->raw();
    context->rawMode = mode == Mode::Raw ? 1 : 0;
    if (mode == Mode::LineWithDelimiter) {
        std::string delimiter = delimiterOf(in->bytes());
        // A length equal to the array size is refused too, because the copy below also writes the
        // terminating zero, which delimiterLength does not count.
        if (delimiter.empty() || delimiter.size() >= sizeof context->delimiter) {
            state.SkipWithError("no usable boundary in the input");
            return;
        }
        std::memcpy(context->delimiter, delimiter.c_str(), delimiter.size() + 1);
        context->delimiterLength = static_cast<int32_t>(delimiter.size());
    }
    HostStream *raw = stream->raw();
    raw->open(raw);

    // One full read of the message. The stream is rewound and the reader state reset first, so
    // each pass starts from the same point; zero or a negative result ends the loop.
    auto pass = [&] {
        raw->seek(raw, 0, 0);
        eml::resetPass(context.get());
        uint64_t total = 0;
        for (int32_t n; (n = eml::readBlock(context.get(), eml::kBlockSize)) > 0;) total += static_cast<uint64_t>(n);
        return total;
    };
    // This untimed pass proves that the blocks cover the whole message. A read error ends the loop
    // early and shows up here as a short total.
    if (pass() != in->size) {
        state.SkipWithError("the blocks do not add up to the message");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(pass());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in->size));
    bench::reportHostPeak(state, services.memory());
}

}  // namespace

BENCHMARK_CAPTURE(BM_BlockReader, b64_64m_raw, "b64_64m", Mode::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlockReader, b64_64m_line, "b64_64m", Mode::Line)->Unit(benchmark::kMillisecond);
// This row needs an input with a quoted boundary, or it is reported as an error instead of timed.
BENCHMARK_CAPTURE(BM_BlockReader, b64_64m_delimiter, "b64_64m", Mode::LineWithDelimiter)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlockReader, body_7bit_32m_line, "body_7bit_32m", Mode::Line)->Unit(benchmark::kMillisecond);
