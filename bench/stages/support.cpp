// support.cpp - inputs and manifest, SHA-256, streams and token text for the
// stage benchmarks.
#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace bench {

// ---- SHA-256 -----------------------------------------------------------------

std::string normaliseText(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    // CR LF and a lone CR both become one LF, and line ends at the very end are dropped:
    // "a\r\nb\rc\n\n" becomes "a\nb\nc".
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (c == '\r') {
            if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
            c = '\n';
        }
        out += c;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool Attachment::matches(std::string_view output) const {
    // The size is compared first, so output of the wrong length skips this hash. Text gets a
    // second chance below, with line ends normalised.
    if (output.size() == size && bench::sha256(output) == sha256) return true;
    return text && bench::sha256(normaliseText(output)) == sha256Lf;
}

// ---- Inputs ------------------------------------------------------------------
std::string dataFolder() {
    // A variable that is set but empty is treated as unset, here and for TMPDIR.
    if (const char *env = std::getenv("EML_BENCH_DATA"); env && *env) return env;
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/emlreader-bench";
}

namespace {

// Either loaded is true and inputs is filled, or error says why not.
struct Manifest {
    bool loaded = false;
    std::string error;
    std::map<std::string, Input> inputs;
};

Attachment attachmentOf(const nlohmann::json &j) {
    Attachment a;
    a.name = j.at("name").get<std::string>();
    a.size = j.at("size").get<size_t>();
    a.sha256 = j.at("sha256").get<std::string>();
    a.text = j.at("text").get<bool>();
    // The second hash is required only for text attachments; at() throws when a required field is
    // absent.
    if (a.text) a.sha256Lf = j.at("sha256_lf").get<std::string>();
    return a;
}

Manifest &manifest() {
    static Manifest m;
    static std::once_flag once;
    // The manifest is read once per process. A failure recorded in error is kept as well, so later
    // benchmarks report it without trying again.
    std::call_once(once, [] {
        const std::string folder = dataFolder();
        std::ifstream file(folder + "/manifest.json");
        if (!file) {
            m.error = "no inputs in " + folder + ": run bench/gen_inputs.py --out " + folder;
            return;
        }
        // The last argument turns parse exceptions off, so bad syntax comes back as a discarded
        // value, tested next.
        nlohmann::json j = nlohmann::json::parse(file, nullptr, false);
        if (j.is_discarded()) {
            m.error = "unreadable manifest in " + folder;
            return;
        }
        for (auto &[key, entry] : j.at("inputs").items()) {
            if (key == "folder") continue;
            Input in;
            in.key = key;
            in.path = folder + "/" + entry.at("file").get<std::string>();
            in.size = entry.at("size").get<size_t>();
            for (auto &a : entry.at("attachments")) in.attachments.push_back(attachmentOf(a));
            // Body and header size are optional; hasBody tells whether the body fields were
            // filled.
            if (entry.contains("body")) {
                in.hasBody = true;
                in.bodySha256 = entry["body"].at("squeezed_sha256").get<std::string>();
                in.bodyLength = entry["body"].at("squeezed_length").get<size_t>();
            }
            if (entry.contains("header_size")) in.headerSize = entry["header_size"].get<size_t>();
            m.inputs.emplace(key, std::move(in));
        }
        m.loaded = true;
    });
    return m;
}

}  // namespace

const std::string &Input::bytes() const {
    // The file is read on first use and kept. loaded_ is set whatever the read brought, and
    // input() catches a short or missing file by its size.
    if (!loaded_) {
        emlhost::readFile(path, bytes_);
        loaded_ = true;
    }
    return bytes_;
}

// Returns null after marking the benchmark as skipped, so callers only need to return. The pointer
// stays valid because the map is static and not changed after loading.
const Input *input(benchmark::State &state, const std::string &key) {
    Manifest &m = manifest();
    if (!m.loaded) {
        state.SkipWithError(m.error.c_str());
        return nullptr;
    }
    auto found = m.inputs.find(key);
    if (found == m.inputs.end()) {
        state.SkipWithError(("input missing from the manifest: " + key).c_str());
        return nullptr;
    }
    // Asking for the bytes here also loads the file, which keeps that cost out of the timed loops.
    if (found->second.bytes().size() != found->second.size) {
        state.SkipWithError(("input file does not match the manifest: " + found->second.path).c_str());
        return nullptr;
    }
    return &found->second;
}

std::unique_ptr<emlhost::InputStream> streamOver(const Input &in, Source source) {
    if (source == Source::File) return emlhost::InputStream::fromFile(in.path);
    return emlhost::InputStream::fromBytes(in.bytes());
}

const emlhost::Plugin *plugin(benchmark::State &state) {
    const emlhost::Plugin &p = emlhost::defaultPlugin();
    if (!p.ok()) {
        state.SkipWithError(("plug-in not loaded: " + p.error()).c_str());
        return nullptr;
    }
    return &p;
}

Opened::Opened(benchmark::State &state, const Input &in, Source source, bool moveOnRealloc, uint32_t flags) {
    table = plugin(state);
    if (!table) return;
    // Set before the open call, so that opening already runs under the chosen realloc behaviour.
    services.memory().setMoveOnRealloc(moveOnRealloc);
    stream = streamOver(in, source);
    int32_t status = 0;
    context = table->openEx()(stream->raw(), services.raw(), flags, nullptr, nullptr, &status);
    if (!context) state.SkipWithError(("open failed with status " + std::to_string(status)).c_str());
}

Opened::~Opened() {
    // The context is null if opening failed or the caller closed it and cleared the pointer.
    // Closing happens here, before the stream and services members are destroyed.
    if (context) table->closeEx()(context);
}

bool appendTokenText(std::string_view tokens, std::string &out) {
    // The parsed tokens serve only as a validity check; on failure out is left unchanged.
    std::vector<emlhost::Token> parsed;
    if (!emlhost::parseTokens(tokens, parsed)) return false;
    out += emlhost::readableText(tokens);
    return true;
}

bool endsWithBody(const Input &in, std::string_view text) {
    std::string normal = normaliseText(text);
    // Runs of line ends count as one: a CR LF whose two bytes fall into two
    // input blocks renders as two paragraph ends.
    normal.erase(std::unique(normal.begin(), normal.end(), [](char a, char b) { return a == '\n' && b == '\n'; }),
                 normal.end());
    // Without this test the subtraction below would wrap around for a text shorter than the body.
    if (normal.size() < in.bodyLength) return false;
    // Only the tail is hashed, so header text in front is ignored: with 1050 characters and a body
    // of 1000, hashing starts at offset 50.
    return sha256(std::string_view(normal).substr(normal.size() - in.bodyLength)) == in.bodySha256;
}

// ---- Page-aligned memory -------------------------------------------------------
AlignedBuffer::AlignedBuffer(size_t length) : size(length) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the length is rounded up:
    // 5000 becomes 8192. On failure data is null, which the caller has to test.
    data = static_cast<uint8_t *>(std::aligned_alloc(4096, (length + 4095) / 4096 * 4096));
    if (data) std::memset(data, 0x5a, length);  // fault every page in before timing
}

AlignedBuffer::~AlignedBuffer() { std::free(data); }

}  // namespace bench
