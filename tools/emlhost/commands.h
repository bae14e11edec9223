// commands.h - the subcommands' options and entry points, and the exit
// statuses they share.
#ifndef EMLHOST_COMMANDS_H
#define EMLHOST_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "emlhost_lib.h"

namespace emlhost::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // some message or file failed
inline constexpr int kExitUsage = 2;    // the command line was wrong

struct ListOptions {
    std::vector<std::string> files;
    bool json = false;
    bool rootItem = false;
    bool attachmentsFolder = false;
};

struct TextOptions {
    std::string file;
    bool raw = false;
    bool tokens = false;
    bool noHeaders = false;
    bool noProgress = false;
    uint32_t bufferSize = 65536;
};

struct ExtractOptions {
    std::string file;
    std::string folder = ".";
    std::vector<int32_t> items;
    bool force = false;
};

struct MetaOptions {
    std::string file;
    std::vector<std::string> names;
    bool json = false;
};

struct BatchOptions {
    std::vector<std::string> inputs;
    std::string out;
    unsigned jobs = 0;  // 0: one per core
    bool force = false;
    bool noHeaders = false;
    bool noProgress = false;
};

int runList(const Plugin &plugin, const ListOptions &options);
int runText(const Plugin &plugin, const TextOptions &options);
int runExtract(const Plugin &plugin, const ExtractOptions &options);
int runMeta(const Plugin &plugin, const MetaOptions &options);
int runBatch(const Plugin &plugin, const BatchOptions &options);

// "emlhost: <subject>: <message>" on standard error.
void reportError(const std::string &subject, const std::string &message);

}  // namespace emlhost::tool

#endif
