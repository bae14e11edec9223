// run_scan.h - the search the body emitter makes for the end of a text
// run: the first CR, LF, TAB or NUL byte. SSE2 where the target has it
// (every x86-64), 16 bytes per step; the portable loop is the reference.
#ifndef EMLREADER_RENDER_RUN_SCAN_H
#define EMLREADER_RENDER_RUN_SCAN_H

#include <cstdint>

namespace eml {

// First byte of [p, end) that is CR, LF, TAB or NUL, or end.
const uint8_t *findRunBreak(const uint8_t *p, const uint8_t *end);
const uint8_t *findRunBreakPortable(const uint8_t *p, const uint8_t *end);

}  // namespace eml

#endif  // EMLREADER_RENDER_RUN_SCAN_H
