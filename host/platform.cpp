// platform.cpp - file positioning and library loading: dlopen and fseeko
// on POSIX systems; LoadLibrary, GetProcAddress and _fseeki64 on Windows.
// Nothing else in the host library depends on the platform.
#include "platform.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#else
#include <dlfcn.h>
#include <sys/types.h>
#endif

namespace emlhost::platform {

#if !defined(_WIN32)

std::FILE *openForReading(const std::string &path) { return std::fopen(path.c_str(), "rb"); }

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

#else  // _WIN32

namespace {

// Paths are UTF-8 here; the narrow Windows calls would read them in the
// ANSI code page. Empty if path is not valid UTF-8.
std::wstring widen(const std::string &path) {
    if (path.empty() || path.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    const int bytes = static_cast<int>(path.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), bytes, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), bytes, wide.data(), length);
    return wide;
}

}  // namespace

std::FILE *openForReading(const std::string &path) {
    const std::wstring wide = widen(path);
    // A path that is not UTF-8 is taken to be in the ANSI code page.
    return wide.empty() ? std::fopen(path.c_str(), "rb") : _wfopen(wide.c_str(), L"rb");
}

bool seekFile(std::FILE *file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool fileSize(std::FILE *file, uint64_t &size) {
    if (_fseeki64(file, 0, SEEK_END) != 0) return false;
    const __int64 end = _ftelli64(file);
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return _fseeki64(file, 0, SEEK_SET) == 0;
}

void *openLibrary(const std::string &path, std::string &error) {
    const std::wstring wide = widen(path);
    HMODULE library = wide.empty() ? LoadLibraryA(path.c_str()) : LoadLibraryW(wide.c_str());
    if (!library) error = "LoadLibrary failed for " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void *>(library);
}

void *findSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void *library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

#endif

}  // namespace emlhost::platform
