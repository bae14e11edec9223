// emlhost_names.cpp - fuzz target for the safe file names of the host
// library: every name makeSafeFileName gives is safe (never empty, at
// most 200 bytes of valid UTF-8, no separator, no control, C1, bidi or
// zero-width character, none of <>:"|?*, no "..", no leading dot, no
// trailing dot or space) and stays the same when made safe again (so it is
// no device name either); the names one allocator hands out are all
// distinct after case folding and normalisation, and safe too; NFC and NFD
// agree on what is canonically equal.
//
// Input: names separated by NUL bytes (the first also taken whole).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "safe_names.h"
#include "unicode_fold.h"
#include "utf8.h"

namespace {

[[noreturn]] void breach(const char *what, const std::string &name) {
    std::fprintf(stderr, "INVARIANT BREACH: safe names: %s (%zu bytes)\n", what, name.size());
    std::fflush(stderr);
    std::abort();
}

void checkSafe(const std::string &name) {
    if (name.empty()) breach("an empty name", name);
    if (name.size() > emlhost::kMaxFileNameBytes) breach("a name too long", name);
    if (!emlhost::isValidUtf8(name)) breach("a name that is not UTF-8", name);
    if (name.find("..") != std::string::npos) breach("a name with ..", name);
    if (name.front() == '.') breach("a hidden name", name);
    if (name.back() == '.' || name.back() == ' ') breach("a name ending in a dot or a space", name);
    for (size_t at = 0; at < name.size();) {
        const size_t length = emlhost::utf8SequenceLength(std::string_view(name).substr(at));
        const uint32_t c = emlhost::utf8CodePoint(std::string_view(name).substr(at, length));
        if (emlhost::isControlCharacter(c) || emlhost::isHiddenFormatCharacter(c)) breach("a hidden character", name);
        if (c < 0x80 && std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
            breach("a forbidden character", name);
        at += length;
    }
    if (emlhost::makeSafeFileName(name, 1) != name) breach("a safe name changes when made safe again", name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string_view> names;
    for (size_t at = 0; at <= input.size();) {
        const size_t end = std::min(input.find('\0', at), input.size());
        names.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    checkSafe(emlhost::makeSafeFileName(input, 7));
    emlhost::NameAllocator allocator;
    allocator.reserve("message.txt");
    std::set<std::string> keys{emlhost::caselessKey("message.txt")};
    int32_t item = 1;
    for (std::string_view name : names) {
        const std::string claimed = allocator.claim(emlhost::makeSafeFileName(name, item++));
        checkSafe(claimed);
        if (!keys.insert(emlhost::caselessKey(claimed)).second) breach("two names alike but for case or form", claimed);
        const std::string nfc = emlhost::toNfc(name);
        if (emlhost::toNfc(nfc) != nfc) breach("NFC is not stable", nfc);
        if (emlhost::toNfd(nfc) != emlhost::toNfd(name)) breach("NFC and NFD disagree", nfc);
    }
    return 0;
}
