// replay_main.cpp - runs a fuzz target's entry point over files without
// libFuzzer, so that regression inputs and seed corpora are part of the
// normal test suite. Arguments are files or directories (walked
// recursively, in name order, dot files left out); a breach or a hang
// aborts, naming the input. POSIX only (a watchdog alarm per input).
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

// A replay that takes longer than this (ROBUST_REPLAY_SECONDS, default 60)
// hangs: the watchdog names the input and aborts.
std::string current;

void watchdog(int) {
    const char prefix[] = "REPLAY HANGS: ";
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, current.data(), current.size());
    (void)!write(2, "\n", 1);
    std::abort();
}

std::vector<std::filesystem::path> inputsUnder(const std::filesystem::path &root) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_regular_file(root)) {
        files.push_back(root);
    } else if (std::filesystem::is_directory(root)) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool readBytes(const std::filesystem::path &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    const char *limit = std::getenv("ROBUST_REPLAY_SECONDS");
    const unsigned seconds = limit ? static_cast<unsigned>(std::atoi(limit)) : 60u;
    std::signal(SIGALRM, watchdog);
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::filesystem::exists(argv[i])) {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
        for (const auto &path : inputsUnder(argv[i])) {
            std::string bytes;
            if (!readBytes(path, bytes)) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 2;
            }
            std::fprintf(stderr, "%s\n", path.c_str());
            current = path.string();
            alarm(seconds);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            alarm(0);
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
