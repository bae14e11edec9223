// extract_stub.cpp - placeholder extraction slot until extraction lands.
#include "frame/slots.h"
#include "frame/context.h"

namespace eml {

int32_t EML_CALL emlExtractSubfile(ReaderContext *, int32_t, HostStream *) { return STATUS_FAILED; }

}  // namespace eml
