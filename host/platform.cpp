// platform.cpp - files, interrupts and library loading: open, pread,
// renameat2, sigwait and dlopen on POSIX systems; the Win32 calls and the
// C runtime's wide-character functions on Windows. Nothing else in the
// host library or emlhost depends on the platform.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace emlhost::platform {

#if !defined(_WIN32)

namespace {

std::FILE *adopt(int descriptor, const char *mode) {
    if (descriptor < 0) return nullptr;
    std::FILE *file = fdopen(descriptor, mode);
    if (!file) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
    }
    return file;
}

}  // namespace

// Without following, the file is opened without blocking and must be a
// regular file: a name swapped for a FIFO after a folder was walked would
// otherwise block the open until someone writes to it. (O_NONBLOCK changes
// nothing for a regular file.)
std::FILE *openForReading(const std::string &path, bool followLinks) {
    if (followLinks) return std::fopen(path.c_str(), "rb");
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) return nullptr;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        errno = EINVAL;
        return nullptr;
    }
    return adopt(descriptor, "rb");
}

size_t readFileHead(const std::string &path, bool followLinks, void *destination, size_t count, int &error) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const int descriptor = ::open(path.c_str(), flags);
    error = descriptor < 0 ? errno : 0;
    if (descriptor < 0) return 0;
    ssize_t got = -1;
    do got = ::read(descriptor, destination, count);
    while (got < 0 && errno == EINTR);
    error = got < 0 ? errno : 0;
    ::close(descriptor);
    return got < 0 ? 0 : static_cast<size_t>(got);
}

bool seekFile(std::FILE *file, uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// A regular file's size without moving its position: one system call.
bool fileSize(std::FILE *file, uint64_t &size) {
    struct stat info {};
    if (::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        size = static_cast<uint64_t>(info.st_size);
        return true;
    }
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file);
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return fseeko(file, 0, SEEK_SET) == 0;
}

size_t readAt(std::FILE *file, uint64_t offset, void *destination, size_t count) {
    const int descriptor = fileno(file);
    auto *out = static_cast<char *>(destination);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// O_TMPFILE gives a file that never has a name; where the file system
// lacks it, the name of a new file is removed at once.
std::FILE *openAnonymousTemporary() {
    const char *folder = std::getenv("TMPDIR");
    const std::string dir = folder && *folder ? folder : "/tmp";
#ifdef O_TMPFILE
    const int descriptor = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) return adopt(descriptor, "w+b");
#endif
    std::string name = dir + "/emlhost-XXXXXX";
    const int named = ::mkstemp(name.data());
    if (named < 0) return nullptr;
    ::unlink(name.c_str());
    ::fcntl(named, F_SETFD, FD_CLOEXEC);
    return adopt(named, "w+b");
}

int createExclusive(const std::string &path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int closeDescriptor(int descriptor) { return ::close(descriptor); }

// The link goes through /proc/self/fd, as linkat's AT_EMPTY_PATH needs a
// privilege; without /proc no unnamed file is made at all.
int createUnnamed(const std::string &folder) {
#if defined(__linux__) && defined(O_TMPFILE)
    static const bool haveProc = ::access("/proc/self/fd", X_OK) == 0;
    if (haveProc) return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
}

bool nameFile(int descriptor, const std::string &path) {
#if defined(__linux__)
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
    (void)descriptor;
    (void)path;
    errno = EOPNOTSUPP;
    return false;
#endif
}

// Without replacing: renameat2's RENAME_NOREPLACE where the kernel and the
// file system have it, else a hard link (which never replaces) and the
// removal of the old name.
bool renameFile(const std::string &from, const std::string &to, bool replace) {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool makeFolder(const std::string &path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool removeFile(const std::string &path) { return ::unlink(path.c_str()) == 0; }

// The signals are taken by sigwait on a thread of its own, so the handler
// runs as ordinary code (it may lock, allocate, remove files) rather than
// inside a signal handler.
bool watchInterrupts(InterruptHandler handler) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    try {
        std::thread([signals, handler] {
            for (;;) {
                int signal = 0;
                if (sigwait(&signals, &signal) == 0) handler(signal);
            }
        }).detach();
    } catch (...) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return false;
    }
    return true;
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

int errnoFromLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

InterruptHandler interruptHandler = nullptr;  // for the console control handler, which takes no context

BOOL WINAPI onConsoleControl(DWORD event) {
    const InterruptHandler handler = interruptHandler;
    if (!handler) return FALSE;
    handler(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

}  // namespace

// A path that is not UTF-8 is taken to be in the ANSI code page. Without
// following, a reparse point (a symbolic link or a junction) is refused.
std::FILE *openForReading(const std::string &path, bool followLinks) {
    const std::wstring wide = widen(path);
    if (!followLinks) {
        const DWORD attributes = wide.empty() ? GetFileAttributesA(path.c_str()) : GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            errno = ELOOP;
            return nullptr;
        }
    }
    return wide.empty() ? std::fopen(path.c_str(), "rb") : _wfopen(wide.c_str(), L"rb");
}

size_t readFileHead(const std::string &path, bool followLinks, void *destination, size_t count, int &error) {
    std::FILE *file = openForReading(path, followLinks);
    error = file ? 0 : errno;
    if (!file) return 0;
    const size_t got = std::fread(destination, 1, count, file);
    if (std::ferror(file)) error = EIO;
    std::fclose(file);
    return got;
}

size_t readAt(std::FILE *file, uint64_t offset, void *destination, size_t count) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return 0;
    auto *out = static_cast<char *>(destination);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD piece = count - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count - done);
        DWORD got = 0;
        if (!ReadFile(handle, out + done, piece, &got, &where) || got == 0) break;
        done += got;
    }
    return done;
}

// The file is deleted by the system when its last handle closes.
std::FILE *openAnonymousTemporary() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"eml", 0, name) == 0) {
        errno = errnoFromLastError();
        return nullptr;
    }
    const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoFromLastError();
        DeleteFileW(name);
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(descriptor, "w+b");
    if (!file) _close(descriptor);
    return file;
}

int createExclusive(const std::string &path) {
    const std::wstring wide = widen(path);
    constexpr int flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
    return wide.empty() ? _open(path.c_str(), flags, _S_IREAD | _S_IWRITE)
                        : _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
}

int closeDescriptor(int descriptor) { return _close(descriptor); }

int createUnnamed(const std::string &) {
    errno = EOPNOTSUPP;
    return -1;
}

bool nameFile(int, const std::string &) {
    errno = EOPNOTSUPP;
    return false;
}

bool renameFile(const std::string &from, const std::string &to, bool replace) {
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), flags)) return true;
    errno = errnoFromLastError();
    return false;
}

bool makeFolder(const std::string &path) { return _wmkdir(widen(path).c_str()) == 0; }

bool removeFile(const std::string &path) { return _wunlink(widen(path).c_str()) == 0; }

bool watchInterrupts(InterruptHandler handler) {
    interruptHandler = handler;
    return SetConsoleCtrlHandler(&onConsoleControl, TRUE) != 0;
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
