// status_text.h - what the reader's status codes mean, in words a person
// running emlhost understands.
#ifndef EMLHOST_STATUS_TEXT_H
#define EMLHOST_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace emlhost::tool {

// "STATUS_FAILED (6)"
std::string statusName(int32_t status);
// "the reader reports a failure"
std::string statusMeaning(int32_t status);
// Why open returned no context, from its status and lastError.
std::string describeOpenFailure(int32_t status, int32_t lastError);
// "<what> failed: STATUS_x (n): meaning"
std::string describeSlotFailure(const std::string &what, int32_t status);

}  // namespace emlhost::tool

#endif
