// file_output.h - files written by emlhost: a HostStream that writes an
// extracted attachment straight into a new file, and a plain text file.
// Both create the file exclusively (an existing file is replaced only when
// asked) and remove it again unless the writer commits.
#ifndef EMLHOST_FILE_OUTPUT_H
#define EMLHOST_FILE_OUTPUT_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emlreader.h"

namespace emlhost::tool {

class WriteBehind;

class NewFile {
public:
    // Creates path; fails (null, error set) when it exists and overwrite is
    // false, or when it cannot be created.
    static std::unique_ptr<NewFile> create(const std::filesystem::path &path, bool overwrite, std::string &error);
    ~NewFile();  // removes the file unless commit() succeeded
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    void write(std::string_view bytes);
    bool flush();
    bool failed() const { return failed_; }
    uint64_t size() const { return size_; }
    // Flushes and closes; false (error set) on any write error, in which
    // case the file is removed.
    bool commit(std::string &error);
    void discard();  // closes and removes the file
    const std::filesystem::path &path() const { return path_; }

private:
    NewFile(std::filesystem::path path, int descriptor);
    bool handOver();
    std::filesystem::path path_;
    int descriptor_;
    std::unique_ptr<char[]> buffer_;  // kBufferSize bytes, left uninitialised; null once behind_ runs
    std::unique_ptr<WriteBehind> behind_;
    size_t used_ = 0;
    uint64_t size_ = 0;
    bool failed_ = false;
    int error_ = 0;
    bool done_ = false;
};

// A HostStream over a NewFile, handed to the extraction slot.
class FileOutputStream {
public:
    explicit FileOutputStream(NewFile &file);
    FileOutputStream(const FileOutputStream &) = delete;
    FileOutputStream &operator=(const FileOutputStream &) = delete;
    HostStream *raw() { return &stream_; }
    bool closeFailed() const { return closeFailed_; }

private:
    static int32_t EML_CALL openThunk(HostStream *stream);
    static int32_t EML_CALL writeThunk(HostStream *stream, const void *source, int32_t count);
    static int32_t EML_CALL seekThunk(HostStream *stream, int32_t offset, int32_t origin);
    static int32_t EML_CALL closeThunk(HostStream *stream);
    static FileOutputStream &of(HostStream *stream);

    HostStream stream_{};  // reserved0[0] points back at this object
    NewFile &file_;
    bool closeFailed_ = false;
};

// A path from UTF-8 text and back, on every platform (std::string paths
// would be read in the ANSI code page on Windows).
std::filesystem::path pathFromUtf8(const std::string &utf8);
std::string pathToUtf8(const std::filesystem::path &path);

// Creates every missing folder of path; false (error set) when it cannot.
bool makeFolders(const std::filesystem::path &path, std::string &error);

}  // namespace emlhost::tool

#endif
