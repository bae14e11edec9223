// file_output.cpp - temporary names, buffered writing, the rename into
// place, and folders below the output folder that never follow a link.
#include "file_output.h"

#include "interrupt.h"
#include "platform.h"
#include "write_behind.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBufferSize = 1u << 16;
// A file that outgrows its first buffer is written by a second thread from
// then on, in pieces of this size.
constexpr size_t kBehindBufferSize = 1u << 18;

// Temporary names: a leading dot keeps them out of plain listings, and a
// random part drawn once per process keeps two runs writing into one
// folder apart.
std::string temporaryName() {
    static const uint64_t run = [] {
        std::random_device source;
        return (uint64_t{source()} << 32) ^ source();
    }();
    static std::atomic<uint64_t> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, ".emlhost-%016llx-%llu.part", static_cast<unsigned long long>(run),
                  static_cast<unsigned long long>(counter++));
    return name;
}

std::string systemError(int code) { return std::strerror(code != 0 ? code : EIO); }

// Words for a name that is taken, by what is there.
OutputError takenError(const fs::path &path, Existing existing) {
    std::error_code code;
    const fs::file_status status = fs::symlink_status(path, code);
    const std::string name = pathToUtf8(path) + ": ";
    if (fs::is_symlink(status))
        return {name + "is a symbolic link; not followed (use --force to replace the link itself)", EEXIST};
    if (fs::is_directory(status)) return {name + "exists and is a folder; not replaced", EEXIST};
    if (existing == Existing::Refuse)
        return {name + "exists; not replaced (use --force to replace it, or --skip-existing to keep it)", EEXIST};
    return {name + "appeared while it was written; not replaced", EEXIST};
}

OutputError interruptedError(const fs::path &path) {
    return {pathToUtf8(path) + ": not finished (interrupted)", 0, true};
}

}  // namespace

bool stopsTheRun(int code) {
    switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return true;
    default: return false;
    }
}

bool OutputStop::take(const OutputError &error) {
    if (!stopsTheRun(error.code)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = error;
    stopped_ = true;
    return true;
}

std::optional<OutputError> OutputStop::first() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
}

namespace {

// A named temporary in the folder of path, registered for removal by an
// interrupt; -1 with error set when none can be made.
int createTemporary(const fs::path &path, bool record, fs::path &temporary, OutputError &error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path.parent_path() / temporaryName();
        const std::string text = pathToUtf8(temporary);
        const int descriptor = platform::createExclusive(text);
        if (descriptor < 0 && errno == EEXIST) continue;
        if (descriptor < 0) {
            const int code = errno;
            error = {pathToUtf8(path) + ": cannot be created (" + systemError(code) + ")", code};
            return -1;
        }
        if (!addTemporary(text, record)) {
            platform::closeDescriptor(descriptor);
            platform::removeFile(text);
            error = interruptedError(path);
            return -1;
        }
        return descriptor;
    }
    error = {pathToUtf8(path) + ": cannot be created (no free temporary name in its folder)", EEXIST};
    return -1;
}

}  // namespace

std::unique_ptr<NewFile> NewFile::create(const fs::path &path, const FileSettings &settings, OutputError &error,
                                         bool &kept) {
    kept = false;
    if (settings.existing == Existing::Keep) {
        std::error_code code;
        const fs::file_status status = fs::symlink_status(path, code);
        if (fs::is_regular_file(status)) {
            kept = true;
            return nullptr;
        }
        if (fs::exists(status)) {
            error = takenError(path, settings.existing);
            return nullptr;
        }
    }
    if (!settings.record && interrupted()) {
        error = interruptedError(path);
        return nullptr;
    }
    if (!settings.namedTemporary) {
        const int descriptor = platform::createUnnamed(pathToUtf8(path.parent_path()));
        if (descriptor >= 0) return std::unique_ptr<NewFile>(new NewFile(path, {}, descriptor, settings));
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            const int code = errno;  // the folder itself refuses: a named file would fail alike
            error = {pathToUtf8(path) + ": cannot be created (" + systemError(code) + ")", code};
            return nullptr;
        }
    }
    fs::path temporary;
    const int descriptor = createTemporary(path, settings.record, temporary, error);
    if (descriptor < 0) return nullptr;
    return std::unique_ptr<NewFile>(new NewFile(path, std::move(temporary), descriptor, settings));
}

// The buffer is not cleared: a message with 20000 small attachments spent a
// fifth of its extraction time zeroing 64 KiB per file.
NewFile::NewFile(fs::path path, fs::path temporary, int descriptor, const FileSettings &settings)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      descriptor_(descriptor),
      existing_(settings.existing),
      record_(settings.record),
      buffer_(new char[kBufferSize]) {
    if (settings.hash) hash_.emplace();
}

NewFile::~NewFile() {
    if (!done_) discard();
}

bool NewFile::stopped() const { return !record_ && interrupted(); }

// After an interrupt nothing more is written: the temporary is gone.
void NewFile::write(std::string_view bytes) {
    if (failed_) return;
    if (stopped()) {
        failed_ = true;
        return;
    }
    size_ += bytes.size();
    while (!bytes.empty()) {
        char *buffer = behind_ ? behind_->buffer() : buffer_.get();
        const size_t capacity = behind_ ? behind_->capacity() : kBufferSize;
        if (used_ == capacity) {
            if (!handOver()) return;
            continue;
        }
        const size_t n = std::min(capacity - used_, bytes.size());
        std::memcpy(buffer + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
}

// The buffer is full: the first time, the write-behind thread starts and
// takes over what the first buffer holds; after that the full buffer goes
// to it.
bool NewFile::handOver() {
    if (!behind_) {
        behind_ = std::make_unique<WriteBehind>(descriptor_, kBehindBufferSize, hash_ ? &*hash_ : nullptr);
        std::memcpy(behind_->buffer(), buffer_.get(), used_);
        buffer_.reset();
        return true;
    }
    if (!behind_->submit(used_)) {
        behind_->drain(error_);
        failed_ = true;
        return false;
    }
    used_ = 0;
    return true;
}

void NewFile::hashBuffer() {
    if (hash_ && used_ > 0) hash_->update(buffer_.get(), used_);
}

bool NewFile::flush() {
    if (failed_) return false;
    if (!behind_) {
        hashBuffer();
        if (used_ > 0) failed_ = !writeAll(descriptor_, buffer_.get(), used_, error_);
    } else {
        if (used_ > 0 && !behind_->submit(used_)) failed_ = true;
        if (!behind_->drain(error_)) failed_ = true;
    }
    used_ = 0;
    return !failed_;
}

// An unnamed file is named while it is still open (its name comes from
// the descriptor); a named temporary is renamed once closed.
bool NewFile::commit(OutputError &error) {
    const bool flushed = flush();
    behind_.reset();
    const bool nameNow = flushed && !stopped() && temporary_.empty();
    if (nameNow && !putInPlace(error)) {
        discard();
        return false;
    }
    const bool closed = platform::closeDescriptor(descriptor_) == 0;
    if (!closed && error_ == 0) error_ = errno;
    descriptor_ = -1;
    if (nameNow && !closed) platform::removeFile(pathToUtf8(path_));  // the name it was just given
    if (!nameNow && (stopped() || !flushed || !closed)) {
        error = stopped() ? interruptedError(path_)
                          : OutputError{pathToUtf8(path_) + ": could not be written (" + systemError(error_) +
                                            "); no file was left",
                                        error_};
        discard();
        return false;
    }
    if (!closed) {
        error = {pathToUtf8(path_) + ": could not be written (" + systemError(error_) + "); no file was left", error_};
        discard();
        return false;
    }
    if (!temporary_.empty()) {
        if (!putInPlace(error)) {
            discard();
            return false;
        }
        dropTemporary(pathToUtf8(temporary_));
    }
    if (hash_) digest_ = hash_->hex();
    done_ = true;
    return true;
}

bool NewFile::putInPlace(OutputError &error) {
    const std::string target = pathToUtf8(path_);
    const bool replace = existing_ == Existing::Replace;
    bool placed = false;
    if (!temporary_.empty()) {
        placed = platform::renameFile(pathToUtf8(temporary_), target, replace);
    } else {
        placed = platform::nameFile(descriptor_, target);
        if (!placed && errno == EEXIST && replace) placed = replaceWithUnnamed(target);
    }
    if (placed) return true;
    const int code = errno;
    if (code == EEXIST || code == EISDIR || code == ENOTEMPTY || (code == EACCES && fs::is_directory(path_)))
        error = takenError(path_, existing_);
    else
        error = {target + ": could not be put in place (" + systemError(code) + ")", code};
    return false;
}

// Only a rename replaces an entry in one step: the unnamed file gets a
// temporary name first.
bool NewFile::replaceWithUnnamed(const std::string &target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string named = pathToUtf8(path_.parent_path() / temporaryName());
        if (!platform::nameFile(descriptor_, named)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (platform::renameFile(named, target, true)) return true;
        const int code = errno;
        platform::removeFile(named);
        errno = code;
        return false;
    }
    errno = EEXIST;
    return false;
}

void NewFile::discard() {
    behind_.reset();  // the thread finishes its write before the file goes
    if (descriptor_ >= 0) platform::closeDescriptor(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty()) {
        const std::string temporary = pathToUtf8(temporary_);
        platform::removeFile(temporary);
        dropTemporary(temporary);
    }
    done_ = true;
}

bool hashExistingFile(const fs::path &path, uint64_t &size, std::string &sha256) {
    std::FILE *file = platform::openForReading(pathToUtf8(path), false);
    if (!file) return false;
    Sha256 hash;
    std::vector<char> buffer(kBufferSize);
    size = 0;
    for (size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0; size += got)
        hash.update(buffer.data(), got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    sha256 = hash.hex();
    return ok;
}

fs::path pathFromUtf8(const std::string &utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string pathToUtf8(const fs::path &path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

bool makeRootFolder(const fs::path &root, OutputError &error) {
    std::error_code code;
    if (fs::is_directory(root, code)) return true;
    fs::create_directories(root, code);
    if (code) {
        error = {pathToUtf8(root) + ": cannot create the folder (" + code.message() + ")", code.value()};
        return false;
    }
    return true;
}

// batch makes one new folder per message in a folder shared by all jobs;
// a single mkdir does that, and only a folder that is there already costs
// a look at what it is.
bool makeFolderBelow(const fs::path &base, const fs::path &relative, Existing existing, OutputError &error) {
    fs::path path = base;
    for (const fs::path &part : relative) {
        path /= part;
        const std::string text = pathToUtf8(path);
        if (platform::makeFolder(text)) continue;
        const int code = errno;
        std::error_code statusError;
        const fs::file_status status = fs::symlink_status(path, statusError);
        if (code == EEXIST && fs::is_directory(status)) continue;
        if (code == EEXIST && fs::is_symlink(status)) {
            if (existing != Existing::Replace) {
                error = {text + ": is a symbolic link; not followed (use --force to replace the link itself)", EEXIST};
                return false;
            }
            std::error_code removeError;
            fs::remove(path, removeError);  // the link itself, never its target
            if (!removeError && platform::makeFolder(text)) continue;
            const int failure = removeError ? removeError.value() : errno;
            error = {text + ": cannot replace the symbolic link (" + systemError(failure) + ")", failure};
            return false;
        }
        if (code == EEXIST && fs::exists(status)) {
            error = {text + ": exists and is not a folder", EEXIST};
            return false;
        }
        error = {text + ": cannot create the folder (" + systemError(code) + ")", code};
        return false;
    }
    return true;
}

}  // namespace emlhost::tool
