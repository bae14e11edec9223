// progress.h - a one-line progress bar on standard error, drawn only when
// standard error is a terminal and only once the work has taken a while.
#ifndef EMLHOST_PROGRESS_H
#define EMLHOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace emlhost::tool {

bool standardErrorIsTerminal();

class ProgressBar {
public:
    // showCounts: "done/total" after the percent (batch), else the percent alone.
    ProgressBar(bool enabled, std::string label, bool showCounts = false);
    ~ProgressBar();  // clears the line
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // done out of total (a percent is 0..100 of 100). Safe from any thread.
    void update(uint64_t done, uint64_t total);
    void clear();

private:
    bool enabled_;
    bool showCounts_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool drawn_ = false;
    std::mutex mutex_;
};

}  // namespace emlhost::tool

#endif
