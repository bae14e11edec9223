// catalogue_stub.cpp - placeholder item-info slots until the item
// catalogue lands: bad arguments answer as the slots' rules
// say, everything else fails.
#include "frame/slots.h"
#include "frame/context.h"

namespace eml {

int32_t EML_CALL emlGetSubfileInfo(ReaderContext *context, int32_t, LegacyItemInfo *) {
    return context ? STATUS_FAILED : STATUS_FAILED;
}


int32_t EML_CALL emlGetContainerInfo(ReaderContext *context, ContainerInfo *info, ExRequest *request) {
    if (!context || !info || !request || !request->hostHandle || !request->memory) return STATUS_BAD_ARGUMENT;
    return STATUS_FAILED;
}

int32_t EML_CALL emlGetItemInfo(ReaderContext *context, int32_t, ItemInfo *info, ExRequest *request) {
    if (!context || !info || !request || !request->memory) return STATUS_BAD_ARGUMENT;
    return STATUS_FAILED;
}

}  // namespace eml
