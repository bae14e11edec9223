// status_text.h - what the reader's status codes mean, in words a person
// running emlhost understands, with what to do about them; the codes
// themselves only when asked for (-v).
#ifndef EMLHOST_STATUS_TEXT_H
#define EMLHOST_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace emlhost::tool {

// "STATUS_FAILED (6)"
std::string statusName(int32_t status);
// "the reader could not read the message (...)"
std::string statusMeaning(int32_t status);
// Why open returned no context, from its status and lastError.
std::string describeOpenFailure(int32_t status, int32_t lastError, bool verbose = false);
// "<what>: <meaning>", and " [STATUS_x (n)]" with verbose.
std::string describeSlotFailure(const std::string &what, int32_t status, bool verbose = false);

}  // namespace emlhost::tool

#endif
