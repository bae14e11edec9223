// robust_checks.h - host-side invariant checks shared by the fuzz targets
// and the robustness tests: the statuses each slot may answer, the
// well-formedness of a token stream, and the blocks handed back to the
// host through a request's memory. Nothing here knows the plug-in's
// internals; every check looks only at what crosses the table.
#ifndef EML_TESTS_SUPPORT_ROBUST_CHECKS_H
#define EML_TESTS_SUPPORT_ROBUST_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emlhost_lib.h"

namespace robust {

// Collects invariant breaches. A fuzz target asks for an abort on the
// first one, so that the fuzzer keeps the input; a test collects them all
// and reports them.
class Findings {
public:
    explicit Findings(bool abortOnBreach = false) : abortOnBreach_(abortOnBreach) {}
    void breach(std::string_view where, std::string_view what);
    bool clean() const { return list_.empty(); }
    const std::vector<std::string> &list() const { return list_; }
    std::string summary(size_t maxLines = 20) const;

private:
    bool abortOnBreach_;
    std::vector<std::string> list_;
};

// The slots whose integer result is a status.
enum class Slot {
    OpenEx,
    ContainerInfo,
    ItemInfo,
    Metadata,
    ExtractItem,
    GetTextEx,
    SubfileInfo,
    ExtractSubfile,
    GetText,
};
const char *slotName(Slot slot);
// True when the status is one the slot documents (failure paths included).
bool statusAllowed(Slot slot, int32_t status);

// The host's charset numbers the reader can report.
bool knownCharset(int32_t charset);

// Checks that stream is a whole number of well-formed tokens of the types
// the reader writes; returns an empty string or the first fault found.
std::string tokenFault(std::string_view stream);

// Checks on blocks handed back through a request's memory. Each returns
// an empty string or what is wrong.
std::string stringBlockFault(const emlhost::Memory &memory, const char *text);
std::string arrayBlockFault(const emlhost::Memory &memory, const void *array, size_t bytes);

// A 64-bit FNV-1a hash, for compact transcripts.
uint64_t fingerprint(std::string_view bytes);
std::string hex(uint64_t value);
// Printable form of a short byte string for transcripts and messages.
std::string printable(std::string_view bytes, size_t maxLength = 80);

}  // namespace robust

#endif  // EML_TESTS_SUPPORT_ROBUST_CHECKS_H
