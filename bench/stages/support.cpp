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
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      buffer_{} {}

void Sha256::block(const uint8_t *p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::update(const void *data, size_t length) {
    auto *p = static_cast<const uint8_t *>(data);
    total_ += length;
    while (length > 0) {
        size_t n = std::min(length, sizeof buffer_ - used_);
        std::memcpy(buffer_ + used_, p, n);
        used_ += n;
        p += n;
        length -= n;
        if (used_ == sizeof buffer_) {
            block(buffer_);
            used_ = 0;
        }
    }
}

std::string Sha256::hex() {
    const uint64_t bits = total_ * 8;
    const uint8_t one = 0x80, zero = 0;
    update(&one, 1);
    while (used_ != 56) update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(length, 8);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : state_)
        for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(word >> shift) & 0xf];
    return out;
}

std::string sha256(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.hex();
}

std::string normaliseText(std::string_view data) {
    std::string out;
    out.reserve(data.size());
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
    if (output.size() == size && bench::sha256(output) == sha256) return true;
    return text && bench::sha256(normaliseText(output)) == sha256Lf;
}

// ---- Inputs ------------------------------------------------------------------
std::string dataFolder() {
    if (const char *env = std::getenv("EML_BENCH_DATA"); env && *env) return env;
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/emlreader-bench";
}

namespace {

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
    if (a.text) a.sha256Lf = j.at("sha256_lf").get<std::string>();
    return a;
}

Manifest &manifest() {
    static Manifest m;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = dataFolder();
        std::ifstream file(folder + "/manifest.json");
        if (!file) {
            m.error = "no inputs in " + folder + ": run bench/gen_inputs.py --out " + folder;
            return;
        }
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
    if (!loaded_) {
        emlhost::readFile(path, bytes_);
        loaded_ = true;
    }
    return bytes_;
}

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

Opened::Opened(benchmark::State &state, const Input &in, Source source, bool moveOnRealloc) {
    table = plugin(state);
    if (!table) return;
    services.memory().setMoveOnRealloc(moveOnRealloc);
    stream = streamOver(in, source);
    int32_t status = 0;
    context = table->openEx()(stream->raw(), services.raw(), 0, nullptr, nullptr, &status);
    if (!context) state.SkipWithError(("open failed with status " + std::to_string(status)).c_str());
}

Opened::~Opened() {
    if (context) table->closeEx()(context);
}

bool appendTokenText(std::string_view tokens, std::string &out) {
    std::vector<emlhost::Token> parsed;
    if (!emlhost::parseTokens(tokens, parsed)) return false;
    for (const emlhost::Token &t : parsed) {
        if (t.type == TOK_TEXT) out.append(t.payload);
        else if (t.type == TOK_PARA_END) out += '\n';
        else if (t.type == TOK_TAB) out += '\t';
    }
    return true;
}

bool endsWithBody(const Input &in, std::string_view text) {
    std::string normal = normaliseText(text);
    // Runs of line ends count as one: a CR LF whose two bytes fall into two
    // input blocks renders as two paragraph ends.
    normal.erase(std::unique(normal.begin(), normal.end(), [](char a, char b) { return a == '\n' && b == '\n'; }),
                 normal.end());
    if (normal.size() < in.bodyLength) return false;
    return sha256(std::string_view(normal).substr(normal.size() - in.bodyLength)) == in.bodySha256;
}

// ---- Page-aligned memory -------------------------------------------------------
AlignedBuffer::AlignedBuffer(size_t length) : size(length) {
    data = static_cast<uint8_t *>(std::aligned_alloc(4096, (length + 4095) / 4096 * 4096));
    if (data) std::memset(data, 0x5a, length);  // fault every page in before timing
}

AlignedBuffer::~AlignedBuffer() { std::free(data); }

}  // namespace bench
