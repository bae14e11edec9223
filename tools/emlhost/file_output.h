// file_output.h - files and folders written by emlhost. A file is written
// into its target folder under no name (Linux's O_TMPFILE; nothing is left
// of it if the process dies) or else under a temporary name, and given its
// own name only when complete, so a name never holds a partial file. An
// existing name is replaced only with --force (then the entry itself, a
// symbolic link included, never a link's target) and kept with
// --skip-existing. Below the output folder the user named, no symbolic
// link is followed.
#ifndef EMLHOST_FILE_OUTPUT_H
#define EMLHOST_FILE_OUTPUT_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sha256.h"

namespace emlhost::tool {

class WriteBehind;

// What happens to a name that is already taken.
enum class Existing {
    Refuse,   // an error (the default)
    Replace,  // --force
    Keep,     // --skip-existing: the existing file stands for the new one
};

// Why a file or folder could not be written, in words, with the system's
// error number when the system refused.
struct OutputError {
    std::string text;
    int code = 0;
    bool interrupted = false;  // the file was not finished because of an interrupt
};

// True for the errors that no later file in the same place would escape
// (no permission, a read-only or full file system): the run stops there.
bool stopsTheRun(int code);

// The first such error of a run, shared by its threads: reported once, in
// place of the same error for every file after it.
class OutputStop {
public:
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    // True when error stops the run (the first one is kept); the caller
    // then leaves it out of its own report.
    bool take(const OutputError &error);
    std::optional<OutputError> first() const;

private:
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    std::optional<OutputError> first_;
};

struct FileSettings {
    Existing existing = Existing::Refuse;
    bool hash = false;            // compute the file's SHA-256 as it is written
    bool record = false;          // a record of the run: written even after an interrupt
    bool namedTemporary = false;  // a named temporary even where an unnamed file would do
};

class NewFile {
public:
    // Starts the file that will be path. Null when it cannot be started:
    // with kept set when Existing::Keep found a file there already, else
    // with error filled in.
    static std::unique_ptr<NewFile> create(const std::filesystem::path &path, const FileSettings &settings,
                                           OutputError &error, bool &kept);
    ~NewFile();  // removes the temporary unless commit() succeeded
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Once a write failed, later ones are dropped: failed() tells, and
    // commit() says why, with the system's words for the first error.
    void write(std::string_view bytes);
    bool failed() const { return failed_; }
    bool flush();
    uint64_t size() const { return size_; }
    // Flushes, closes and renames the file into place; false (error set,
    // the temporary removed) on any failure.
    bool commit(OutputError &error);
    void discard();  // closes and removes the temporary
    const std::filesystem::path &path() const { return path_; }
    // Lower-case hex SHA-256 of the bytes, once committed with hash set.
    const std::string &sha256() const { return digest_; }

private:
    NewFile(std::filesystem::path path, std::filesystem::path temporary, int descriptor, const FileSettings &settings);
    bool stopped() const;  // an interrupt came, and this is not a record
    bool putInPlace(OutputError &error);
    bool replaceWithUnnamed(const std::string &target);
    bool handOver();
    void hashBuffer();
    std::filesystem::path path_;
    std::filesystem::path temporary_;  // empty for an unnamed file
    int descriptor_;
    Existing existing_;
    bool record_;
    std::unique_ptr<char[]> buffer_;  // kBufferSize bytes, left uninitialised; null once behind_ runs
    std::unique_ptr<WriteBehind> behind_;
    std::optional<Sha256> hash_;
    std::string digest_;
    size_t used_ = 0;
    uint64_t size_ = 0;
    bool failed_ = false;
    int error_ = 0;
    bool done_ = false;
};

// Size and SHA-256 of a file already in place (one kept by --skip-existing).
bool hashExistingFile(const std::filesystem::path &path, uint64_t &size, std::string &sha256);

// A path from UTF-8 text and back, on every platform (std::string paths
// would be read in the ANSI code page on Windows).
std::filesystem::path pathFromUtf8(const std::string &utf8);
std::string pathToUtf8(const std::filesystem::path &path);

// The output folder the user named: created with every missing parent,
// and followed as given when it is a symbolic link.
bool makeRootFolder(const std::filesystem::path &root, OutputError &error);
// A folder below a folder already made or checked: each missing folder of
// relative is created; an existing one must be a folder, and a symbolic
// link is an error, or with Existing::Replace is removed and a folder made
// in its place (its target is never touched).
bool makeFolderBelow(const std::filesystem::path &base, const std::filesystem::path &relative, Existing existing,
                     OutputError &error);

}  // namespace emlhost::tool

#endif
