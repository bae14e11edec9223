// inputs.h - what the subcommands work on: every message of the arguments
// given, whatever they are (a message file, a mailbox, one message of a
// mailbox as FILE:N, a folder or a Maildir, standard input or a pipe), each
// with the output folder it would write to, and what was skipped and why.
#ifndef EMLHOST_INPUTS_H
#define EMLHOST_INPUTS_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "input_file.h"
#include "mbox.h"

namespace emlhost::tool {

struct MessageInput {
    std::string label;                       // how output and errors name it: "a.eml", "box.mbox:3", "-"
    std::string path;                        // the file it is in ("-" for standard input)
    std::shared_ptr<const InputFile> spool;  // set when it was read from standard input or a pipe
    std::optional<MboxMessage> range;        // set for a message of a mailbox
    size_t number = 0;                       // its number in the mailbox, from 1; 0 for a lone message
    bool followLinks = true;                 // false when found in a folder: never opened through a link
    std::filesystem::path relative;          // its file's folder below an output folder: "a.eml", "box.mbox"
    std::string numberFolder;                // a mailbox message's folder inside that: "0003"
};

enum class SkipReason { NotMessage, Link, BrokenLink, NotRegularFile, MaildirTmp, OutputFolder, FolderSeen };

struct SkippedFile {
    std::string path;
    SkipReason reason;
};

// Why a file was skipped, in words: "not a message (it does not begin with
// a header field)".
const char *skipReasonText(SkipReason reason);
// What several of them are called: "not messages", "symbolic links".
const char *skipReasonCounted(SkipReason reason);

struct InputSet {
    std::vector<MessageInput> messages;
    std::vector<SkippedFile> skipped;  // files of folders that hold no message, links not followed
    std::vector<std::string> errors;   // arguments or files that could not be read, in words
    bool usageError = false;           // an error in the command line (FILE:N beyond the mailbox)
};

struct WalkSettings {
    bool followLinks = false;            // --follow-links
    std::filesystem::path outputFolder;  // never walked as input (an earlier run's output); may be empty
    unsigned threads = 1;                // for reading the first bytes of the files found
};

// Folders are walked in name order, recursively: a file is a message when
// it begins with a header field, a mailbox when it begins with a "From "
// line, and is skipped otherwise, whatever its name; a Maildir's tmp/
// (messages being delivered) and, unless followLinks, symbolic links are
// skipped. Arguments themselves are taken as given: a file named on the
// command line is opened even when it is a link or does not look like a
// message (the reader then says what it thinks of it). A mailbox yields
// one message per "From " line. "-", pipes and devices are read into a
// temporary file first. FILE:N selects message N of a mailbox when the
// whole argument is not an existing path.
InputSet collectInputs(const std::vector<std::string> &arguments, const WalkSettings &settings);

// The output folder of each message below root: its relative path, made
// distinct ("a.eml", "a.eml-2") from the others and from reserved names,
// so the tree does not depend on the order the work runs in.
std::vector<std::filesystem::path> assignFolders(const std::vector<MessageInput> &messages,
                                                 const std::filesystem::path &root,
                                                 const std::vector<std::filesystem::path> &reserved = {});

// An input stream over the message; null with the reason in words.
std::unique_ptr<InputStream> openMessageInput(const MessageInput &input, std::string &error);

// True when a path exists (a file, a folder, or anything else): whether an
// argument is an input or, in the old forms, an item or a field name.
bool isExistingPath(const std::string &argument);
// True when the argument names an input: "-", an existing path, or FILE:N
// of an existing file.
bool namesInput(const std::string &argument);

}  // namespace emlhost::tool

#endif
