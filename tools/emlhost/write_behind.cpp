// write_behind.cpp - the write-behind thread and the plain write loop.
#include "write_behind.h"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace emlhost::tool {

// Two buffers alternate between the caller and one thread. submit() swaps them under the mutex and
// sets busy_, run() hashes and writes the full one through writeAll(), then clears busy_. A write
// error therefore surfaces at a later submit() or at drain(), so the last submit() needs a drain()
// to learn its outcome.
bool writeAll(int descriptor, const char *data, size_t size, int &error) {
    while (size > 0) {
#ifdef _WIN32
        // _write returns an int, so a piece is capped at 1 GiB to keep the count representable; 3
        // GiB takes at least three passes.
        const unsigned piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int written = _write(descriptor, data, piece);
#else
        const ssize_t written = ::write(descriptor, data, size);
#endif
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The buffers are not cleared: they are written before they are read.
WriteBehind::WriteBehind(int descriptor, size_t bufferSize, Sha256 *hash)
    : descriptor_(descriptor),
      bufferSize_(bufferSize),
      hash_(hash),
      filling_(new char[bufferSize]),
      writing_(new char[bufferSize]),
      thread_([this] { run(); }) {}

// Waits for idle before setting stop_, because run() tests stop_ first and would drop a pending
// buffer. Bytes never submitted are not written.
WriteBehind::~WriteBehind() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool WriteBehind::submit(size_t used) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        // Returns before the swap, so after a failure buffer() stays the same and nothing more is
        // written.
        if (failed_) return false;
        std::swap(filling_, writing_);
        writeLength_ = used;
        busy_ = true;
    }
    wake_.notify_one();
    return true;
}

// Leaves the thread running, so submit() may follow; error is untouched on success.
bool WriteBehind::drain(int &error) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    if (failed_) error = error_;
    return !failed_;
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ || stop_; });
        if (stop_) return;
        // The slow work runs unlocked; busy_ alone keeps submit() from swapping writing_ away
        // meanwhile.
        lock.unlock();
        int error = 0;
        if (hash_) hash_->update(writing_.get(), writeLength_);
        const bool ok = writeAll(descriptor_, writing_.get(), writeLength_, error);
        lock.lock();
        if (!ok && !failed_) {
            failed_ = true;
            error_ = error;
        }
        busy_ = false;
        done_.notify_one();
    }
}

}  // namespace emlhost::tool
