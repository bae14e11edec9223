// batch_inputs.h - what "batch" works on: every message found in the
// files and folders given, each with the output folder it writes to.
#ifndef EMLHOST_BATCH_INPUTS_H
#define EMLHOST_BATCH_INPUTS_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mbox.h"

namespace emlhost::tool {

struct BatchJob {
    std::string file;                  // the message file, or the mailbox
    std::optional<MboxMessage> range;  // set for a message of a mailbox
    std::string label;                 // how reports name it: "dir/a.eml", "box.mbox#3"
    std::filesystem::path outFolder;
};

struct BatchInputs {
    std::vector<BatchJob> jobs;
    std::vector<std::string> errors;  // inputs that could not be read, in words
};

// Folders are walked recursively for *.eml and *.mbox files (any case),
// in name order. A file whose first line begins with "From " is a mailbox
// and yields one job per message. The output folder of a message mirrors
// its path below the folder given (a file given by itself: its name), and
// a mailbox's messages get numbered subfolders 0001, 0002, ...; so the
// output tree does not depend on the order the jobs run in. The mailbox
// check reads every file, on up to threads threads.
BatchInputs collectBatchInputs(const std::vector<std::string> &inputs, const std::filesystem::path &outRoot,
                               unsigned threads = 1);

}  // namespace emlhost::tool

#endif
