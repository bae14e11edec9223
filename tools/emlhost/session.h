// session.h - what every subcommand needs first: the plug-in, found and
// loaded, and messages opened from files with failures put into words.
#ifndef EMLHOST_SESSION_H
#define EMLHOST_SESSION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emlhost_lib.h"

namespace emlhost::tool {

// Where the plug-in is looked for: the --plugin option alone if given, else
// $EMLREADER_PLUGIN alone if set, else the installed library relative to
// this executable (../<libdir>/, ../lib/, and beside it) and then the
// library of the build tree.
std::vector<std::string> pluginCandidates(const std::string &option);

// Loads the first candidate that exists (a named one must load); null with
// error filled in when none does.
std::unique_ptr<Plugin> loadPlugin(const std::string &option, std::string &error);

// A message file opened through the plug-in, or the reason it could not be.
struct OpenedMessage {
    std::unique_ptr<Message> message;
    std::string error;  // empty when message is set
};

// Opens an input stream over a file: a missing file, a folder or an
// unreadable file gives null and a readable reason.
std::unique_ptr<InputStream> openMessageFile(const std::string &path, std::string &error);

OpenedMessage openMessage(const Plugin &plugin, const std::string &path, uint32_t flags = 0);
OpenedMessage openMessage(const Plugin &plugin, std::unique_ptr<InputStream> input, uint32_t flags = 0);

// The message's charset number from container info, or the default when
// the slot fails.
int32_t messageCharset(const Message &message);

}  // namespace emlhost::tool

#endif
