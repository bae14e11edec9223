// platform.cpp - file positioning and library loading for POSIX systems.
// A Windows build adds its branches here (_fseeki64, LoadLibrary,
// GetProcAddress) behind _WIN32; nothing else in the host library changes.
#include "platform.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <sys/types.h>
#endif

namespace emlhost::platform {

std::FILE *openForReading(const std::string &path) { return std::fopen(path.c_str(), "rb"); }

#if !defined(_WIN32)

bool seekFile(std::FILE *file, uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool fileSize(std::FILE *file, uint64_t &size) {
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file);
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return fseeko(file, 0, SEEK_SET) == 0;
}

void *openLibrary(const std::string &path, std::string &error) {
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *reason = dlerror();
        error = reason ? reason : "dlopen failed";
    }
    return library;
}

void *findSymbol(void *library, const char *name) { return dlsym(library, name); }

void closeLibrary(void *library) {
    if (library) dlclose(library);
}

#endif

}  // namespace emlhost::platform
