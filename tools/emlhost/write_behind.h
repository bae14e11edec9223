// write_behind.h - a second thread that writes filled buffers to a file
// descriptor while the caller fills the next one, so the kernel's copy into
// the page cache runs beside the decoding instead of between its steps.
// A digest of the bytes, when asked for, is computed on that thread too.
#ifndef EMLHOST_WRITE_BEHIND_H
#define EMLHOST_WRITE_BEHIND_H

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "sha256.h"

namespace emlhost::tool {

// Writes size bytes to descriptor, retrying short writes and EINTR; false
// (error set to errno) when a write fails.
bool writeAll(int descriptor, const char *data, size_t size, int &error);

class WriteBehind {
public:
    // hash, when set, is fed every byte written, on the thread, until drain().
    WriteBehind(int descriptor, size_t bufferSize, Sha256 *hash = nullptr);
    ~WriteBehind();  // waits for the write in progress
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // The buffer to fill, capacity() bytes.
    char *buffer() { return filling_.get(); }
    size_t capacity() const { return bufferSize_; }

    // Hands the first used bytes of buffer() to the thread; buffer() is
    // then another, empty one. False once any write failed.
    bool submit(size_t used);
    // Waits until everything handed over is written; false (error set to
    // the errno of the failed write) when a write failed.
    bool drain(int &error);

private:
    void run();

    int descriptor_;
    size_t bufferSize_;
    Sha256 *hash_;
    std::unique_ptr<char[]> filling_;
    std::unique_ptr<char[]> writing_;
    size_t writeLength_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;  // a buffer was handed over, or stop
    std::condition_variable done_;  // the thread is idle again
    bool busy_ = false;             // the thread owns writing_
    bool stop_ = false;
    bool failed_ = false;
    int error_ = 0;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace emlhost::tool

#endif
