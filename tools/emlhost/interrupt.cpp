// interrupt.cpp - the stop request and the set of temporary files. This is
// the one global state emlhost has: the interrupt arrives on a thread of
// its own and must reach every job and every file being written.
#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "platform.h"

namespace emlhost::tool {

namespace {

std::atomic<int> stopSignal{0};

struct Temporaries {
    std::mutex mutex;
    std::unordered_set<std::string> paths;
};

Temporaries &temporaries() {
    static Temporaries instance;
    return instance;
}

void removeTemporaries() {
    Temporaries &all = temporaries();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (const std::string &path : all.paths) platform::removeFile(path);
    all.paths.clear();
}

void onInterrupt(int signal) {
    int none = 0;
    const bool first = stopSignal.compare_exchange_strong(none, signal);
    removeTemporaries();
    if (!first) std::_Exit(128 + none);
}

}  // namespace

void watchInterrupts() { platform::watchInterrupts(&onInterrupt); }

int interruptSignal() { return stopSignal.load(std::memory_order_relaxed); }

int interruptExitStatus() { return 128 + interruptSignal(); }

bool addTemporary(const std::string &path, bool evenAfterInterrupt) {
    Temporaries &all = temporaries();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (interrupted() && !evenAfterInterrupt) return false;
    all.paths.insert(path);
    return true;
}

void dropTemporary(const std::string &path) {
    Temporaries &all = temporaries();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.paths.erase(path);
}

}  // namespace emlhost::tool
