// metadata.cpp - placeholder metadata slot until metadata lands: bad
// arguments answer as the slot's rules say, everything else fails.
#include "frame/slots.h"
#include "frame/context.h"

namespace eml {

int32_t EML_CALL emlGetMetadata(ReaderContext *context, int32_t, int32_t, MetadataName **, MetadataList *list,
                                ExRequest *request) {
    if (!context || !list || !request || !request->memory) return STATUS_BAD_ARGUMENT;
    return STATUS_FAILED;
}

}  // namespace eml
