// session.h - what every subcommand needs first: the plug-in, found and
// loaded, and messages opened with failures put into words. The open flags
// are set here, for every subcommand alike.
#ifndef EMLHOST_SESSION_H
#define EMLHOST_SESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "inputs.h"

namespace emlhost::tool {

// Where the plug-in is looked for: the --plugin option alone if given, else
// $EMLREADER_PLUGIN alone if set, else the installed library relative to
// this executable (../<libdir>/, ../lib/, and beside it) and then the
// library of the build tree.
std::vector<std::string> pluginCandidates(const std::string &option);

// Loads the first candidate that exists (a named one must load); null with
// error filled in when none does.
std::unique_ptr<Plugin> loadPlugin(const std::string &option, std::string &error);

// What every subcommand gets besides its own options.
struct Run {
    const Plugin &plugin;
    bool verbose = false;  // -v: name what was skipped, show the reader's status codes
    bool flat = false;     // --flat: the view of a host that does not ask for the MIME tree
};

// How a message is opened (list's --root-item and --attachments-folder).
struct OpenOptions {
    bool rootItem = false;
    bool attachmentsFolder = false;
};
// The one place the open flags are set, for every subcommand.
uint32_t openFlags(const Run &run, const OpenOptions &options);

// A message opened through the plug-in, or the reason it could not be.
struct OpenedMessage {
    std::unique_ptr<Message> message;
    std::string error;  // empty when message is set
    bool rejected = false;  // the input was read, and the reader refused it
};

OpenedMessage openMessage(const Run &run, const MessageInput &input, const OpenOptions &options = {});
OpenedMessage openMessage(const Run &run, std::unique_ptr<InputStream> input, uint32_t flags);

// The messages of the arguments (see collectInputs). Arguments that could
// not be read are said on standard error, and so are skipped files: named
// with run.verbose, else counted. status becomes kExitUsage or
// kExitFailure when something was wrong; with no message at all that is
// said too.
InputSet gatherInputs(const Run &run, const std::vector<std::string> &arguments, bool followLinks, int &status);

// The message's charset number from container info, or the default when
// the slot fails.
int32_t messageCharset(const Message &message);

}  // namespace emlhost::tool

#endif
