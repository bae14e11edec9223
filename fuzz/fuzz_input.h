// fuzz_input.h - reading a fuzz input: an optional control block (a
// marker byte, then fixed control bytes and variable fields) followed by
// the message. An input that does not begin with the marker is a message
// as it stands, so real messages serve as seeds unchanged.
#ifndef EML_FUZZ_FUZZ_INPUT_H
#define EML_FUZZ_FUZZ_INPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzinput {

// The first byte of an input with a control block. Real messages begin
// with a header line, never with this byte.
constexpr uint8_t kControlMarker = 0xff;

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : bytes_(reinterpret_cast<const char *>(data), size) {}

    bool hasControl() const { return !bytes_.empty() && static_cast<uint8_t>(bytes_[0]) == kControlMarker; }
    // Next byte, 0 once the input is used up.
    uint8_t byte() { return at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_++]) : 0; }
    uint16_t word() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    std::string_view bytes(size_t count) {
        const size_t n = std::min(count, bytes_.size() - at_);
        const std::string_view out = bytes_.substr(at_, n);
        at_ += n;
        return out;
    }
    std::string_view rest() { return bytes(bytes_.size() - at_); }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

// A short-read size from one control byte: 0 none, 1-16 themselves, then
// up to 4046 in steps of 17, and 255 the largest short read of a block.
inline int32_t shortReadSize(uint8_t b) {
    if (b == 0) return 0;
    if (b <= 16) return b;
    if (b == 255) return 4095;
    return (b - 16) * 17;
}

// Says which invariant of a target broke and aborts, so that libFuzzer
// keeps the input (and a replay fails).
[[noreturn]] inline void breach(const char *target, const char *what, long long value) {
    std::fprintf(stderr, "INVARIANT BREACH: %s: %s (%lld)\n", target, what, value);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzinput

#endif  // EML_FUZZ_FUZZ_INPUT_H
