// platform.h - the operating-system calls the host library and emlhost
// need beyond the C++ library: 64-bit positioning and positional reads of
// files, opening without following a symbolic link, anonymous temporary
// files, exclusive creation and renames that never replace by accident,
// interrupt signals, and loading a dynamic library. Paths are UTF-8 on
// every platform. Everything else is portable C++ on top of these.
#ifndef EMLHOST_PLATFORM_H
#define EMLHOST_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace emlhost::platform {

// Opens a file for binary reading; null (errno set) if it cannot be
// opened. With followLinks false a path that is a symbolic link (on
// Windows any reparse point) is refused with ELOOP.
std::FILE *openForReading(const std::string &path, bool followLinks = true);
bool seekFile(std::FILE *file, uint64_t offset);
// The first bytes of a file, opened as openForReading does: how many were
// read, with error set to errno when the file could not be opened or read.
size_t readFileHead(const std::string &path, bool followLinks, void *destination, size_t count, int &error);
// Size of an open file; false if it cannot be determined.
bool fileSize(std::FILE *file, uint64_t &size);
// Reads up to count bytes at offset without moving a shared position, so
// several threads may read one file; the bytes read (0 at the end or on
// an error). Only for files not otherwise read through stdio.
size_t readAt(std::FILE *file, uint64_t offset, void *destination, size_t count);

// A new empty file, open for reading and writing, with no name (or one
// that goes when it is closed), in $TMPDIR or the system's temporary
// folder; null (errno set) when none can be made.
std::FILE *openAnonymousTemporary();

// Creates path for writing, failing (-1, errno set) if anything exists
// under that name, a symbolic link included; the file descriptor.
int createExclusive(const std::string &path);
// A file for writing in folder that has no name yet (Linux's O_TMPFILE):
// nothing can see it, and it goes when it is closed unless nameFile()
// gave it a name first. -1 (errno set) where the system or the file
// system has no such files; the caller then writes under a named
// temporary.
int createUnnamed(const std::string &folder);
// Gives the unnamed file open as descriptor the name path; never replaces
// an existing entry (EEXIST).
bool nameFile(int descriptor, const std::string &path);
int closeDescriptor(int descriptor);
// Renames a file within one folder. With replace false an existing entry
// at to is never replaced (EEXIST), even when it appears while the rename
// happens; with replace true an existing file or symbolic link is replaced
// (the link itself, never its target). False with errno set on failure.
bool renameFile(const std::string &from, const std::string &to, bool replace);
// Makes one folder whose parent exists; false with errno set.
bool makeFolder(const std::string &path);
bool removeFile(const std::string &path);

// Calls handler(SIGINT) or handler(SIGTERM) (2 and 15 on every platform)
// on a thread of its own each time the process is interrupted, instead of
// letting it die. Call before any other thread is started: the signals are
// blocked in the calling thread and in every thread started after it.
using InterruptHandler = void (*)(int signal);
bool watchInterrupts(InterruptHandler handler);

// A loaded dynamic library, or null with a reason in error.
void *openLibrary(const std::string &path, std::string &error);
void *findSymbol(void *library, const char *name);
void closeLibrary(void *library);

}  // namespace emlhost::platform

#endif  // EMLHOST_PLATFORM_H
