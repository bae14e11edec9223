// charset_conv.cpp - the decoders: UTF-8 repair, iconv (POSIX), the Win32
// code page conversion with ISO-2022-JP of its own, and the ASCII fallback.
#include "charset_conv.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace emlhost {

namespace {

class Utf8Decoder final : public Decoder {
public:
    void feed(std::string_view bytes, std::string &out) override {
        // First complete (or give up on) the character cut at the end of
        // the last piece.
        while (!pending_.empty() && !bytes.empty()) {
            pending_.push_back(bytes.front());
            if (utf8SequenceLength(pending_) == pending_.size()) {
                out.append(pending_);
                pending_.clear();
                bytes.remove_prefix(1);
            } else if (!isUtf8Prefix(pending_)) {
                pending_.pop_back();  // that byte starts afresh below
                appendSanitizedUtf8(pending_, out);
                pending_.clear();
            } else {
                bytes.remove_prefix(1);
            }
        }
        if (!pending_.empty()) return;
        const size_t keep = utf8UnfinishedTail(bytes);
        appendSanitizedUtf8(bytes.substr(0, bytes.size() - keep), out);
        pending_.assign(bytes.substr(bytes.size() - keep));
    }

    void finish(std::string &out) override {
        appendSanitizedUtf8(pending_, out);
        pending_.clear();
    }

    bool passesAscii() const override { return pending_.empty(); }

private:
    std::string pending_;
};

// UTF-7 (RFC 2152) read here on every system, one byte at a time, so that
// malformed text converts the same wherever it is cut: a shift sequence
// that ends with bits left over, or with half a surrogate pair, gives one
// U+FFFD, at its end or at the end of the text.
class Utf7Decoder final : public Decoder {
public:
    void feed(std::string_view bytes, std::string &out) override {
        for (char c : bytes) step(static_cast<unsigned char>(c), out);
    }

    void finish(std::string &out) override {
        if (shifted_) endShift(out);
    }

    bool passesAscii() const override { return !shifted_; }

private:
    void step(unsigned char c, std::string &out) {
        if (!shifted_) {
            if (c == '+') {
                shifted_ = true;
                empty_ = true;
            } else if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                out.append(kReplacement);
            }
            return;
        }
        const int value = base64Value(static_cast<char>(c));
        if (value >= 0) {
            empty_ = false;
            bits_ = (bits_ << 6 | static_cast<uint32_t>(value)) & 0x3FFFFFu;
            bitCount_ += 6;
            if (bitCount_ >= 16) {
                bitCount_ -= 16;
                unit(static_cast<uint16_t>(bits_ >> bitCount_), out);
            }
            return;
        }
        if (empty_ && c == '-') {  // "+-" is '+'
            shifted_ = false;
            out.push_back('+');
            return;
        }
        endShift(out);
        if (c != '-') step(c, out);  // a '-' ends the shift and is absorbed
    }

    void unit(uint16_t value, std::string &out) {
        if (high_ != 0) {
            const uint16_t high = high_;
            high_ = 0;
            if (value >= 0xDC00 && value <= 0xDFFF) {
                appendUtf8(0x10000u + ((high - 0xD800u) << 10) + (value - 0xDC00u), out);
                return;
            }
            out.append(kReplacement);
        }
        if (value >= 0xD800 && value <= 0xDBFF)
            high_ = value;
        else if (value >= 0xDC00 && value <= 0xDFFF)
            out.append(kReplacement);
        else
            appendUtf8(value, out);
    }

    void endShift(std::string &out) {
        const bool leftOver = bitCount_ >= 6 || (bits_ & ((1u << bitCount_) - 1u)) != 0;
        if (empty_ || leftOver || high_ != 0) out.append(kReplacement);
        shifted_ = false;
        bits_ = 0;
        bitCount_ = 0;
        high_ = 0;
    }

    bool shifted_ = false;
    bool empty_ = false;  // nothing after the '+' yet
    uint32_t bits_ = 0;   // the bits not yet part of a UTF-16 unit (the low bitCount_ of them)
    int bitCount_ = 0;
    uint16_t high_ = 0;  // a high surrogate waiting for its low one
};

class AsciiDecoder final : public Decoder {
public:
    void feed(std::string_view bytes, std::string &out) override {
        size_t runStart = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (static_cast<unsigned char>(bytes[i]) < 0x80) continue;
            out.append(bytes.substr(runStart, i - runStart));
            out.append(kReplacement);
            runStart = i + 1;
        }
        out.append(bytes.substr(runStart));
    }
    void finish(std::string &) override {}
};

#ifndef _WIN32

// Single-byte encodings whose first 128 bytes are ASCII: their ASCII runs
// are copied as they stand and only the other bytes go through iconv, which
// for mostly-ASCII mail was nearly all of the time of a rendering.
bool isAsciiSingleByte(std::string_view iconvName) {
    constexpr std::string_view kPrefixes[] = {"CP125", "ISO-8859-", "CP862", "CP437", "CP850", "KOI8-"};
    for (std::string_view prefix : kPrefixes)
        if (iconvName.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// glibc's CP949 (UHC) takes A2 E8 (U+327E, which UHC lacks) and only then
// calls it invalid, with the input already past both bytes, where every
// other error leaves it at the start of the bad sequence.
bool takesBadPairWhole(std::string_view iconvName) {
    return equalsIgnoringAsciiCase(iconvName, "CP949") || equalsIgnoringAsciiCase(iconvName, "UHC");
}

class IconvDecoder final : public Decoder {
public:
    IconvDecoder(iconv_t handle, bool asciiSingleByte, bool badPairTaken)
        : handle_(handle), asciiSingleByte_(asciiSingleByte), badPairTaken_(badPairTaken), buffer_(16384) {}
    ~IconvDecoder() override { iconv_close(handle_); }
    bool passesAscii() const override { return asciiSingleByte_; }
    IconvDecoder(const IconvDecoder &) = delete;
    IconvDecoder &operator=(const IconvDecoder &) = delete;

    void feed(std::string_view bytes, std::string &out) override {
        if (asciiSingleByte_) {
            // Every byte is a whole character: nothing is ever pending.
            while (!bytes.empty()) {
                const size_t ascii = asciiPrefix(bytes);
                out.append(bytes.substr(0, ascii));
                bytes.remove_prefix(ascii);
                size_t other = 0;
                while (other < bytes.size() && static_cast<unsigned char>(bytes[other]) >= 0x80) ++other;
                if (other > 0) convert(bytes.substr(0, other), out);
                bytes.remove_prefix(other);
            }
            return;
        }
        if (pending_.empty()) {
            convert(bytes, out);
            return;
        }
        pending_.append(bytes);
        std::string joined;
        joined.swap(pending_);
        convert(joined, out);
    }

    void finish(std::string &out) override {
        if (!pending_.empty()) {
            out.append(kReplacement);
            pending_.clear();
        }
        std::array<char, 64> buffer{};
        char *output = buffer.data();
        size_t room = buffer.size();
        iconv(handle_, nullptr, nullptr, &output, &room);  // the shift sequence back to the initial state
        out.append(buffer.data(), buffer.size() - room);
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    }

private:
    // Converts bytes; an unfinished sequence at the end is kept in pending_.
    void convert(std::string_view bytes, std::string &out) {
        char *input = const_cast<char *>(bytes.data());
        size_t left = bytes.size();
        while (left > 0) {
            const char *callStart = input;
            char *output = buffer_.data();
            size_t room = buffer_.size();
            const size_t result = iconv(handle_, &input, &left, &output, &room);
            out.append(buffer_.data(), buffer_.size() - room);
            if (result != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) continue;
            if (errno == EINVAL) {  // cut inside a character: wait for the rest
                pending_.assign(input, left);
                break;
            }
            // EILSEQ, or anything else: skip one byte, unless the bad
            // sequence is behind the input already.
            out.append(kReplacement);
            const bool pairTaken = badPairTaken_ && input - callStart >= 2 && input[-2] == '\xa2' &&
                                   input[-1] == '\xe8';
            if (pairTaken || left == 0) continue;
            ++input;
            --left;
        }
    }

    iconv_t handle_;
    bool asciiSingleByte_;
    bool badPairTaken_;
    std::vector<char> buffer_;  // converted output, reused by every call
    std::string pending_;
};

std::unique_ptr<Decoder> makeSystemDecoder(const Encoding &encoding) {
    iconv_t handle = iconv_open("UTF-8", encoding.iconvName.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return std::make_unique<IconvDecoder>(handle, isAsciiSingleByte(encoding.iconvName),
                                          takesBadPairWhole(encoding.iconvName));
}

#else  // _WIN32

// Appends the UTF-8 for bytes in codePage; false, with nothing appended,
// if any byte is invalid there (or flags cannot be used with it).
bool appendConverted(UINT codePage, DWORD flags, std::string_view bytes, std::string &out) {
    if (bytes.empty()) return true;
    const int inLength = static_cast<int>(bytes.size());
    const int wideLength = MultiByteToWideChar(codePage, flags, bytes.data(), inLength, nullptr, 0);
    if (wideLength <= 0) return false;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), inLength, wide.data(), wideLength);
    const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return false;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(utf8Length));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, out.data() + start, utf8Length, nullptr, nullptr);
    return true;
}

// How many bytes the character starting at text[0] takes in a code page:
// what lets a decoder hold back a character cut at the end of a piece.
class CharacterLengths {
public:
    explicit CharacterLengths(UINT codePage) : codePage_(codePage) {
        CPINFO info{};
        if (GetCPInfo(codePage, &info) && info.MaxCharSize == 2) {
            for (size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
                for (unsigned byte = info.LeadByte[i]; byte <= info.LeadByte[i + 1]; ++byte) lead_[byte] = true;
        }
    }

    // May be more than text.size(): the character is not complete yet.
    size_t operator()(std::string_view text) const {
        const auto first = static_cast<unsigned char>(text[0]);
        if (first < 0x80) return 1;
        switch (codePage_) {
        case 20932:  // EUC-JP; wine's tables do not mark A1-FE as lead bytes
        case 51932:
            if (first == 0x8F) return 3;
            return first == 0x8E || first >= 0xA1 ? 2 : 1;
        case 54936:  // GB18030: a digit after the lead byte makes four bytes
            if (first == 0x80 || first == 0xFF) return 1;
            if (text.size() < 2) return 2;
            return text[1] >= '0' && text[1] <= '9' ? 4 : 2;
        default: return lead_[first] ? 2 : 1;
        }
    }

private:
    UINT codePage_;
    std::array<bool, 256> lead_{};
};

// Converts whole characters and holds back one cut at the end of a piece.
// A run that does not convert is redone character by character: each
// invalid byte becomes U+FFFD and reading resumes at the next byte.
class CodePageDecoder final : public Decoder {
public:
    explicit CodePageDecoder(UINT codePage) : codePage_(codePage), lengths_(codePage) {}

    void feed(std::string_view bytes, std::string &out) override {
        pending_.append(bytes);
        pending_.erase(0, convertWhole(pending_, out));
    }

    void finish(std::string &out) override {
        if (convertWhole(pending_, out) < pending_.size()) out.append(kReplacement);
        pending_.clear();
    }

private:
    static constexpr size_t kRunBytes = 4096;

    // Converts every complete character; returns how many bytes that took.
    size_t convertWhole(std::string_view text, std::string &out) const {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = at;
            while (end < text.size() && end - at < kRunBytes) {
                const size_t length = lengths_(text.substr(end));
                if (length > text.size() - end) break;
                end += length;
            }
            if (end == at) break;  // a cut character: wait for the rest
            if (appendConverted(codePage_, MB_ERR_INVALID_CHARS, text.substr(at, end - at), out))
                at = end;
            else
                at = convertEach(text, at, end, out);
        }
        return at;
    }

    // Converts characters one at a time from at until end, or until a
    // character that reaches past end; returns where it stopped.
    size_t convertEach(std::string_view text, size_t at, size_t end, std::string &out) const {
        while (at < end) {
            const size_t length = lengths_(text.substr(at));
            if (length > end - at) break;  // reaches into the next run, or is cut
            if (appendConverted(codePage_, MB_ERR_INVALID_CHARS, text.substr(at, length), out)) {
                at += length;
            } else {
                out.append(kReplacement);
                ++at;
            }
        }
        return at;
    }

    UINT codePage_;
    CharacterLengths lengths_;
    std::string pending_;
};

// ISO-2022-JP read here rather than through code page 50221, which not
// every system has and which cannot carry the shift state from one call to
// the next. JIS X 0208 pairs become EUC-JP (each byte + 0x80) for code page
// 20932.
class Iso2022JpDecoder final : public Decoder {
public:
    void feed(std::string_view bytes, std::string &out) override {
        for (char c : bytes) step(static_cast<unsigned char>(c), out);
        flushPairs(out);
    }

    void finish(std::string &out) override {
        flushPairs(out);
        if (!escape_.empty() || lead_ != 0) out.append(kReplacement);
        escape_.clear();
        lead_ = 0;
        mode_ = Mode::Ascii;
    }

private:
    enum class Mode { Ascii, Roman, Katakana, Jis0208 };
    static constexpr UINT kEucJp = 20932;

    void step(unsigned char byte, std::string &out) {
        if (!escape_.empty()) {
            escape_.push_back(static_cast<char>(byte));
            continueEscape(out);
            return;
        }
        if (mode_ == Mode::Jis0208 && byte >= 0x21 && byte <= 0x7E) {
            if (lead_ == 0) {
                lead_ = byte;
            } else {
                pairs_.push_back(static_cast<char>(lead_ | 0x80));
                pairs_.push_back(static_cast<char>(byte | 0x80));
                lead_ = 0;
            }
            return;
        }
        flushPairs(out);
        if (lead_ != 0) {  // half a pair
            out.append(kReplacement);
            lead_ = 0;
        }
        if (byte == 0x1B)
            escape_.push_back('\x1b');
        else
            appendSingle(byte, out);
    }

    void appendSingle(unsigned char byte, std::string &out) const {
        if (byte >= 0x80) {
            out.append(kReplacement);
        } else if (mode_ == Mode::Roman && (byte == 0x5C || byte == 0x7E)) {
            out.append(byte == 0x5C ? "\u00a5" : "\u203e");
        } else if (mode_ == Mode::Katakana && byte >= 0x21) {
            if (byte > 0x5F) {
                out.append(kReplacement);
                return;
            }
            // U+FF61 + (byte - 0x21): EF BD A1 .. EF BE 9F
            const unsigned code = 0xFF61u + (byte - 0x21u);
            out.push_back('\xef');
            out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
            out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }

    void continueEscape(std::string &out) {
        struct Designation {
            std::string_view bytes;
            Mode mode;
        };
        static constexpr std::array<Designation, 5> kDesignations{{
            {"\x1b(B", Mode::Ascii},
            {"\x1b(J", Mode::Roman},
            {"\x1b(I", Mode::Katakana},
            {"\x1b$@", Mode::Jis0208},
            {"\x1b$B", Mode::Jis0208},
        }};
        for (const Designation &designation : kDesignations) {
            if (designation.bytes == escape_) {
                mode_ = designation.mode;
                escape_.clear();
                return;
            }
            if (designation.bytes.starts_with(escape_)) return;  // wait for the rest
        }
        // Not a designation this decoder knows: ESC is kept as the control
        // character it is (as iconv does) and the bytes after it are read
        // again.
        const std::string rest = escape_.substr(1);
        escape_.clear();
        out.push_back('\x1b');
        for (char c : rest) step(static_cast<unsigned char>(c), out);
    }

    void flushPairs(std::string &out) {
        if (pairs_.empty()) return;
        if (!appendConverted(kEucJp, MB_ERR_INVALID_CHARS, pairs_, out)) {
            for (size_t i = 0; i + 1 < pairs_.size(); i += 2) {
                if (!appendConverted(kEucJp, MB_ERR_INVALID_CHARS, std::string_view(pairs_).substr(i, 2), out))
                    out.append(kReplacement);
            }
        }
        pairs_.clear();
    }

    Mode mode_ = Mode::Ascii;
    std::string escape_;      // an escape sequence not yet complete
    unsigned char lead_ = 0;  // the first byte of a JIS X 0208 pair
    std::string pairs_;       // pairs as EUC-JP, not yet converted
};

constexpr UINT kIso2022Jp = 50221;
constexpr UINT kGb18030 = 54936;
constexpr UINT kGbk = 936;

std::unique_ptr<Decoder> makeSystemDecoder(const Encoding &encoding) {
    UINT codePage = encoding.codePage;
    if (codePage == kIso2022Jp) return IsValidCodePage(20932) ? std::make_unique<Iso2022JpDecoder>() : nullptr;
    // wine has no GB18030 table; GBK covers its one- and two-byte part.
    if (codePage == kGb18030 && !IsValidCodePage(codePage)) codePage = kGbk;
    if (codePage == 0 || !IsValidCodePage(codePage)) return nullptr;
    return std::make_unique<CodePageDecoder>(codePage);
}

#endif

bool isNamed(const Encoding &encoding, std::string_view name, std::string_view shortName) {
    return equalsIgnoringAsciiCase(encoding.iconvName, name) || equalsIgnoringAsciiCase(encoding.iconvName, shortName);
}

}  // namespace

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

size_t asciiPrefixPortable(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return i;
}

bool isAsciiPortable(std::string_view bytes) { return asciiPrefixPortable(bytes) == bytes.size(); }

// Every load lies inside bytes: a last part shorter than a step is read
// as the step that ends with the last byte, overlapping bytes already seen.
size_t asciiPrefix(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        for (; i + 16 <= n; i += 16) {
            const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
            if (high != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        }
        if (i == n) return n;
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16)));
        return high == 0 ? n : n - 16 + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080u) break;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

bool isAscii(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
#if defined(__SSE2__)
    if (n >= 16) {
        __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16));
        for (size_t i = 0; i + 16 <= n; i += 16)
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        return _mm_movemask_epi8(any) == 0;
    }
#endif
    if (n >= 8) {
        uint64_t any = 0, word;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        std::memcpy(&word, p + n - 8, 8);
        return ((any | word) & 0x8080808080808080u) == 0;
    }
    unsigned any = 0;
    for (size_t i = 0; i < n; ++i) any |= p[i];
    return any < 0x80;
}

bool copyIfAscii(char *to, std::string_view bytes) {
    const size_t n = bytes.size();
#if defined(__SSE2__)
    if (n >= 16) {
        const char *from = bytes.data();
        __m128i any = _mm_setzero_si128();
        for (size_t i = 0; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), v);
            any = _mm_or_si128(any, v);
        }
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n - 16), last);
        return _mm_movemask_epi8(_mm_or_si128(any, last)) == 0;
    }
#endif
    if (n > 0) std::memcpy(to, bytes.data(), n);
    return isAscii(bytes);
}

std::unique_ptr<Decoder> makeDecoder(const Encoding &encoding) {
    if (isNamed(encoding, "utf-8", "utf8")) return std::make_unique<Utf8Decoder>();
    if (isNamed(encoding, "utf-7", "utf7")) return std::make_unique<Utf7Decoder>();
    return makeSystemDecoder(encoding);
}

std::unique_ptr<Decoder> makeDecoderOrFallback(const Encoding &encoding) {
    if (auto decoder = makeDecoder(encoding)) return decoder;
    return std::make_unique<AsciiDecoder>();
}

std::string decodeToUtf8(Decoder &decoder, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    decoder.feed(bytes, out);
    decoder.finish(out);
    return out;
}

}  // namespace emlhost
