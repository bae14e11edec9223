// batch_job.h - one message of emlhost batch: its folder, message.txt and
// attachments, and its line of the record. emlhost batch runs these on its
// threads; the Python module runs them for the Dask example, so that both
// write the same files by the same code.
#ifndef EMLHOST_BATCH_JOB_H
#define EMLHOST_BATCH_JOB_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "attachments.h"
#include "commands.h"
#include "file_output.h"
#include "inputs.h"
#include "text_render.h"

namespace emlhost::tool {

struct JobResult {
    enum class State { NotRun, Done, Rejected, Unread, Interrupted } state = State::NotRun;
    std::vector<std::string> errors;
    std::vector<WrittenFile> files;  // message.txt first, then the attachments
    uint64_t attachments = 0;
    uint64_t attachmentBytes = 0;
    uint64_t textBytes = 0;
};

struct BatchContext {
    BatchContext(const Run &run, const BatchOptions &options);
    const Run &run;
    const BatchOptions &options;
    ExtractionSettings settings;
    OutputStop stop;
};

// The folders that hold the message folders, made once each below root;
// a parent that could not be made goes into failed with its error, and
// fails the messages below it. False when the error stops the whole run.
bool makeParentFolders(BatchContext &batch, const std::filesystem::path &root,
                       const std::vector<std::filesystem::path> &folders,
                       std::map<std::filesystem::path, std::string> &failed);

// One message into folder (whose parent is made). tap, when set, is given
// every byte of message.txt as it is written.
JobResult runJob(BatchContext &batch, const MessageInput &input, const std::filesystem::path &folder,
                 const std::map<std::filesystem::path, std::string> &failedParents, TextSink *tap = nullptr);

// The message's line of manifest.jsonl; folder is below the output folder.
std::string recordLine(const MessageInput &input, const std::filesystem::path &folder, const JobResult &result);

}  // namespace emlhost::tool

#endif
