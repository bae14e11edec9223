// items_stub.cpp - placeholder item slots until the item catalogue,
// extraction and metadata land: bad arguments answer as the slots' rules
// say, everything else fails.
#include "frame/slots.h"
#include "frame/context.h"

namespace eml {

int32_t EML_CALL emlGetSubfileInfo(ReaderContext *context, int32_t, LegacyItemInfo *) {
    return context ? STATUS_FAILED : STATUS_FAILED;
}

int32_t EML_CALL emlExtractSubfile(ReaderContext *, int32_t, HostStream *) { return STATUS_FAILED; }

int32_t EML_CALL emlGetContainerInfo(ReaderContext *context, ContainerInfo *info, ExRequest *request) {
    if (!context || !info || !request || !request->hostHandle || !request->memory) return STATUS_BAD_ARGUMENT;
    return STATUS_FAILED;
}

int32_t EML_CALL emlGetItemInfo(ReaderContext *context, int32_t, ItemInfo *info, ExRequest *request) {
    if (!context || !info || !request || !request->memory) return STATUS_BAD_ARGUMENT;
    return STATUS_FAILED;
}

int32_t EML_CALL emlGetMetadata(ReaderContext *context, int32_t, int32_t, MetadataName **, MetadataList *list,
                                ExRequest *request) {
    if (!context || !list || !request || !request->memory) return STATUS_BAD_ARGUMENT;
    return STATUS_FAILED;
}

}  // namespace eml
