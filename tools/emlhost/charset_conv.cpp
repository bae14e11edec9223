// charset_conv.cpp - the decoders: UTF-8 repair, iconv (POSIX), the Win32
// code page conversion, and the ASCII fallback.
#include "charset_conv.h"

#include <array>
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace emlhost::tool {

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
        const size_t keep = unfinishedTail(bytes);
        appendSanitizedUtf8(bytes.substr(0, bytes.size() - keep), out);
        pending_.assign(bytes.substr(bytes.size() - keep));
    }

    void finish(std::string &out) override {
        appendSanitizedUtf8(pending_, out);
        pending_.clear();
    }

    bool passesAscii() const override { return pending_.empty(); }

private:
    // The number of bytes at the end that begin a character not yet complete.
    static size_t unfinishedTail(std::string_view bytes) {
        const size_t limit = bytes.size() < 3 ? bytes.size() : 3;
        for (size_t back = 1; back <= limit; ++back) {
            const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
            if ((byte & 0xC0u) == 0x80u) continue;  // a continuation byte: look further back
            return isUtf8Prefix(bytes.substr(bytes.size() - back)) ? back : 0;
        }
        return 0;
    }

    std::string pending_;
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

class IconvDecoder final : public Decoder {
public:
    IconvDecoder(iconv_t handle, bool asciiSingleByte)
        : handle_(handle), asciiSingleByte_(asciiSingleByte), buffer_(16384) {}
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
            out.append(kReplacement);  // EILSEQ, or anything else: skip one byte
            ++input;
            --left;
        }
    }

    iconv_t handle_;
    bool asciiSingleByte_;
    std::vector<char> buffer_;  // converted output, reused by every call
    std::string pending_;
};

std::unique_ptr<Decoder> makeSystemDecoder(const Encoding &encoding) {
    iconv_t handle = iconv_open("UTF-8", encoding.iconvName.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return std::make_unique<IconvDecoder>(handle, isAsciiSingleByte(encoding.iconvName));
}

#else  // _WIN32

// Converts whole lines: every encoding of the table is back in its initial
// state at a line end, so text is held back only up to the last LF.
class CodePageDecoder final : public Decoder {
public:
    explicit CodePageDecoder(UINT codePage) : codePage_(codePage) {}

    void feed(std::string_view bytes, std::string &out) override {
        pending_.append(bytes);
        const size_t lineEnd = pending_.rfind('\n');
        if (lineEnd == std::string::npos) return;
        convert(std::string_view(pending_).substr(0, lineEnd + 1), out);
        pending_.erase(0, lineEnd + 1);
    }

    void finish(std::string &out) override {
        convert(pending_, out);
        pending_.clear();
    }

private:
    void convert(std::string_view bytes, std::string &out) {
        if (bytes.empty()) return;
        const int inLength = static_cast<int>(bytes.size());
        const int wideLength = MultiByteToWideChar(codePage_, 0, bytes.data(), inLength, nullptr, 0);
        if (wideLength <= 0) {
            out.append(kReplacement);
            return;
        }
        std::wstring wide(static_cast<size_t>(wideLength), L'\0');
        MultiByteToWideChar(codePage_, 0, bytes.data(), inLength, wide.data(), wideLength);
        const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
        if (utf8Length <= 0) return;
        const size_t start = out.size();
        out.resize(start + static_cast<size_t>(utf8Length));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, out.data() + start, utf8Length, nullptr, nullptr);
    }

    UINT codePage_;
    std::string pending_;
};

std::unique_ptr<Decoder> makeSystemDecoder(const Encoding &encoding) {
    if (encoding.codePage == 0 || !IsValidCodePage(encoding.codePage)) return nullptr;
    return std::make_unique<CodePageDecoder>(encoding.codePage);
}

#endif

bool isUtf8(const Encoding &encoding) {
    const std::string &name = encoding.iconvName;
    if (name.size() != 5 && name.size() != 4) return false;
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "utf-8" || lower == "utf8";
}

}  // namespace

size_t asciiPrefix(std::string_view bytes) {
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080u) break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return i;
}

std::unique_ptr<Decoder> makeDecoder(const Encoding &encoding) {
    if (isUtf8(encoding)) return std::make_unique<Utf8Decoder>();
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

}  // namespace emlhost::tool
