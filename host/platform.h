// platform.h - the few operating-system calls the host library needs:
// 64-bit positioning of a std::FILE and loading a dynamic library. Every
// other part of the host library is portable C++ on top of these.
#ifndef EMLHOST_PLATFORM_H
#define EMLHOST_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace emlhost::platform {

// Opens a file for binary reading; null if it cannot be opened.
std::FILE *openForReading(const std::string &path);
bool seekFile(std::FILE *file, uint64_t offset);
// Size of an open file; false if it cannot be determined.
bool fileSize(std::FILE *file, uint64_t &size);

// A loaded dynamic library, or null with a reason in error.
void *openLibrary(const std::string &path, std::string &error);
void *findSymbol(void *library, const char *name);
void closeLibrary(void *library);

}  // namespace emlhost::platform

#endif  // EMLHOST_PLATFORM_H
