// slots.h - the fourteen slot functions behind the two entry tables. The
// frame owns open, close, the counts and the item-number mapping of the Ex
// slots; the other slots live with the subsystem that does their work.
#ifndef EMLREADER_FRAME_SLOTS_H
#define EMLREADER_FRAME_SLOTS_H

#include "emlreader.h"

namespace eml {

// frame/lifecycle.cpp
ReaderContext *EML_CALL emlOpen(HostStream *stream, HostServices *host, uint32_t flags);
ReaderContext *EML_CALL emlOpenEx(HostStream *stream, HostServices *host, uint32_t flags, void *reserved1,
                                  void *reserved2, int32_t *status);
void EML_CALL emlClose(ReaderContext *context);

// frame/slots.cpp
int32_t EML_CALL emlGetSubfileCount(ReaderContext *context);
int32_t EML_CALL emlGetCharset(ReaderContext *context, int32_t *out);
int32_t EML_CALL emlExtractItem(ReaderContext *context, int32_t item, HostStream *output, void *reserved1,
                                void *reserved2, uint32_t options);
int32_t EML_CALL emlGetTextEx(ReaderContext *context, int32_t item, uint8_t *buffer, uint32_t *outLength,
                              int32_t *percent, uint32_t bufferSize, uint32_t options);

// render/
int32_t EML_CALL emlGetText(ReaderContext *context, uint8_t *buffer, uint32_t *outLength, int32_t *percent,
                            uint32_t bufferSize);

// items/
int32_t EML_CALL emlGetSubfileInfo(ReaderContext *context, int32_t index, LegacyItemInfo *info);
int32_t EML_CALL emlExtractSubfile(ReaderContext *context, int32_t index, HostStream *output);
int32_t EML_CALL emlGetContainerInfo(ReaderContext *context, ContainerInfo *info, ExRequest *request);
int32_t EML_CALL emlGetItemInfo(ReaderContext *context, int32_t item, ItemInfo *info, ExRequest *request);
int32_t EML_CALL emlGetMetadata(ReaderContext *context, int32_t item, int32_t nameCount, MetadataName **names,
                                MetadataList *list, ExRequest *request);

}  // namespace eml

#endif  // EMLREADER_FRAME_SLOTS_H
