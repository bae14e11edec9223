// support.h - what the stage benchmarks share: the generated inputs and
// their manifest, SHA-256 for checking outputs before their time counts,
// streams over an input, the token text of a rendering, and page-aligned
// buffers.
#ifndef EMLREADER_BENCH_SUPPORT_H
#define EMLREADER_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emlhost_lib.h"
#include "sha256.h"

namespace bench {

// SHA-256 comes from the host library.
using emlhost::Sha256;
using emlhost::sha256;

// Line ends to LF, trailing line ends dropped: how text is compared.
std::string normaliseText(std::string_view data);

// ---- Inputs ------------------------------------------------------------------
struct Attachment {
    std::string name;
    size_t size = 0;
    std::string sha256;    // of the bytes
    std::string sha256Lf;  // of the normalised text (text attachments)
    bool text = false;
    bool matches(std::string_view output) const;
};

struct Input {
    std::string key;
    std::string path;
    size_t size = 0;
    std::vector<Attachment> attachments;
    bool hasBody = false;
    std::string bodySha256;  // body text, normalised, runs of line ends as one
    size_t bodyLength = 0;
    size_t headerSize = 0;
    const std::string &bytes() const;  // the file, read once
    mutable std::string bytes_;
    mutable bool loaded_ = false;
};

// The input of that key from the data folder ($EML_BENCH_DATA, else
// $TMPDIR/emlreader-bench); null after SkipWithError when it is missing.
const Input *input(benchmark::State &state, const std::string &key);
std::string dataFolder();

enum class Source { Memory, File };
std::unique_ptr<emlhost::InputStream> streamOver(const Input &in, Source source);

// The plug-in through the host library's loader; null after SkipWithError.
const emlhost::Plugin *plugin(benchmark::State &state);

// An opened message over its own services; ok() false after SkipWithError.
struct Opened {
    Opened(benchmark::State &state, const Input &in, Source source, bool moveOnRealloc = false, uint32_t flags = 0);
    ~Opened();
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    bool ok() const { return context != nullptr; }
    const emlhost::Plugin *table = nullptr;
    emlhost::Services services;
    std::unique_ptr<emlhost::InputStream> stream;
    ReaderContext *context = nullptr;
};

// Readable text of a token stream: TOK_TEXT bytes, a LF per TOK_PARA_END,
// a TAB per TOK_TAB; appended to out. False on a malformed stream.
bool appendTokenText(std::string_view tokens, std::string &out);

// True when the text ends with the input's body text (normalised, runs of
// line ends taken as one).
bool endsWithBody(const Input &in, std::string_view text);

// ---- Page-aligned memory -------------------------------------------------------
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    uint8_t *data = nullptr;
    size_t size = 0;
};

// The host memory counter every stage reports.
inline void reportHostPeak(benchmark::State &state, const emlhost::Memory &memory) {
    state.counters["host_peak_B"] = benchmark::Counter(static_cast<double>(memory.peakBytes()));
}

}  // namespace bench

#endif  // EMLREADER_BENCH_SUPPORT_H
