// sha256.h - SHA-256, fed in pieces, for checking decoded and rendered
// output against known digests (tests, benchmarks) and for emlhost's
// record of every file it writes. The x86 SHA instructions are used where
// the processor has them.
#ifndef EMLHOST_SHA256_H
#define EMLHOST_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emlhost {

class Sha256 {
public:
    // allowInstructions false: the portable rounds only (to test the others against).
    explicit Sha256(bool allowInstructions = true);
    void update(const void *data, size_t length);
    std::string hex();  // lower-case hex digest; finishes, the object is spent afterwards

private:
    void blocks(const uint8_t *p, size_t count);
    uint32_t state_[8];
    bool instructions_;
    uint8_t buffer_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

std::string sha256(std::string_view data);

}  // namespace emlhost

#endif  // EMLHOST_SHA256_H
