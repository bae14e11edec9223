// commands.h - the subcommands' options and entry points, and the exit
// statuses they share.
#ifndef EMLHOST_COMMANDS_H
#define EMLHOST_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "choose.h"
#include "session.h"

namespace emlhost::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // some message or file failed
inline constexpr int kExitUsage = 2;    // the command line was wrong

struct ListOptions {
    std::vector<std::string> inputs;
    bool json = false;
    OpenOptions open;
    bool followLinks = false;
};

struct TextOptions {
    std::vector<std::string> inputs;
    bool raw = false;
    bool tokens = false;
    bool noHeaders = false;
    bool noProgress = false;
    uint32_t bufferSize = 65536;
    bool followLinks = false;
};

struct ExtractOptions {
    std::vector<std::string> inputs;  // and, in the old form, item choices after the one input
    std::string folder = ".";
    ItemChoice choice;
    bool toStdout = false;
    bool force = false;
    bool skipExisting = false;
    bool followLinks = false;
};

struct MetaOptions {
    std::vector<std::string> inputs;  // and, in the old form, field names after the one input
    std::vector<std::string> names;
    bool json = false;
    bool followLinks = false;
};

struct BatchOptions {
    std::vector<std::string> inputs;
    std::string out;
    unsigned jobs = 0;  // 0: one per core
    bool force = false;
    bool skipExisting = false;
    bool noHeaders = false;
    bool noProgress = false;
    bool json = false;
    bool followLinks = false;
};

int runList(const Run &run, const ListOptions &options);
int runText(const Run &run, const TextOptions &options);
int runExtract(const Run &run, ExtractOptions options);
int runMeta(const Run &run, MetaOptions options);
int runBatch(const Run &run, const BatchOptions &options);

// "emlhost: <subject>: <message>" on standard error.
void reportError(const std::string &subject, const std::string &message);

}  // namespace emlhost::tool

#endif
