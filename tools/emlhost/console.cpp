// console.cpp - writing to standard output, reporting errors.
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace emlhost::tool {

void StdoutSink::write(std::string_view bytes) { writeStdout(bytes); }

void writeStdout(std::string_view bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool finishStdout() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    reportError("standard output", std::strerror(errno != 0 ? errno : EIO));
    return false;
}

void reportError(const std::string &subject, const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "emlhost: %s: %s\n", subject.c_str(), message.c_str());
}

}  // namespace emlhost::tool
