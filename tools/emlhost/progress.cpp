// progress.cpp - drawing and clearing the progress line.
#include "progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace emlhost::tool {

namespace {

// Draws a progress bar on standard error and redraws it in place, but only when enabled and when
// standard error is a terminal. Updates may come from several threads: a mutex guards the drawing
// state, and calls that come too early or too soon after the last draw return without output.
// Clearing erases the line, at the latest on destruction.
constexpr auto kDelay = std::chrono::milliseconds(400);
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

bool standardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

ProgressBar::ProgressBar(bool enabled, std::string label, bool showCounts)
    : enabled_(enabled && standardErrorIsTerminal()), showCounts_(showCounts), label_(std::move(label)),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::update(uint64_t done, uint64_t total) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Work finished within 400 ms shows no bar. The final update skips the 100 ms spacing, but not
    // that first delay.
    if (now - start_ < kDelay || (drawn_ && now - lastDraw_ < kInterval && done < total)) return;
    lastDraw_ = now;
    drawn_ = true;
    const uint64_t shown = total == 0 ? 0 : (done > total ? total : done);
    // Both divisions round down: 50 of 200 gives 7 of 30 marks and 25%.
    const int filled = total == 0 ? 0 : static_cast<int>(shown * kBarWidth / total);
    const int percent = total == 0 ? 0 : static_cast<int>(shown * 100 / total);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    if (!showCounts_) {
        std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
    } else {
        std::fprintf(stderr, "\r%s [%s] %3d%% %llu/%llu", label_.c_str(), bar.c_str(), percent,
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    }
    std::fflush(stderr);
}

void ProgressBar::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    // A second clear, such as the destructor's, then prints nothing.
    drawn_ = false;
}

}  // namespace emlhost::tool
