// placeholder
#include "emlhost_lib.h"
namespace emlhost {
// Widens the signed time to 64 bits before splitting it, so -1 fills both words with 0xffffffff.
void EML_CALL convertTime(int32_t calendarTime, void *date) {
    auto *words = static_cast<uint32_t *>(date);
    int64_t seconds = calendarTime;
    words[0] = static_cast<uint32_t>(static_cast<uint64_t>(seconds) & 0xffffffffu);
    words[1] = static_cast<uint32_t>(static_cast<uint64_t>(seconds) >> 32);
}
}
