// scan.cpp - placeholder structure scan (accepts nothing) until the
// message structure lands.
#include "structure/structure.h"

namespace eml {

int32_t scanStructure(ReaderContext *context) {
    context->host->lastError = STATUS_BAD_FORMAT;
    return 0;
}

}  // namespace eml
