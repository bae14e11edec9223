// run_scan.cpp - finding the end of a text run: the byte-table reference,
// the mask of the last bytes of a window, and the one-off search.
#include "render/run_scan.h"

#include <array>

namespace eml {

namespace {

constexpr std::array<bool, 256> kRunBreak = [] {
    std::array<bool, 256> table{};
    table['\r'] = table['\n'] = table['\t'] = table[0] = true;
    return table;
}();

}  // namespace

const uint8_t *findRunBreakPortable(const uint8_t *p, const uint8_t *end) {
    while (p < end && !kRunBreak[*p]) ++p;
    return p;
}

uint64_t runBreakMaskPortable(const uint8_t *base, const uint8_t *end) {
    const ptrdiff_t count = end - base < 64 ? end - base : 64;
    uint64_t mask = 0;
    for (ptrdiff_t i = 0; i < count; ++i) mask |= static_cast<uint64_t>(kRunBreak[base[i]]) << i;
    return mask;
}

#ifdef EML_HAVE_AVX2_RUN_SCAN
bool haveAvx2RunScan() { return __builtin_cpu_supports("avx2"); }
#endif

const uint8_t *findRunBreak(const uint8_t *p, const uint8_t *end) {
#ifdef EML_HAVE_AVX2_RUN_SCAN
    if (haveAvx2RunScan()) return RunScanner<Avx2BreakMask>(end).next(p);
#endif
    return RunScanner<PortableBreakMask>(end).next(p);
}

}  // namespace eml
