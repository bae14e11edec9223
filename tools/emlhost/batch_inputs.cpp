// batch_inputs.cpp - walking the inputs and naming the output folders.
#include "batch_inputs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "file_output.h"

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

struct FoundFile {
    fs::path path;
    fs::path relative;  // below the input it was found in
};

bool hasMessageExtension(const fs::path &path) {
    std::string extension = pathToUtf8(path.extension());
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".eml" || extension == ".mbox";
}

// The output folder may lie inside an input folder: what an earlier run
// wrote there is not input.
void walkFolder(const fs::path &folder, const fs::path &skip, std::vector<FoundFile> &found,
                std::vector<std::string> &errors) {
    std::error_code error;
    std::vector<FoundFile> here;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (it->is_directory(typeError) && fs::weakly_canonical(it->path(), typeError) == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(typeError) || !hasMessageExtension(it->path())) continue;
        here.push_back(FoundFile{it->path(), it->path().lexically_relative(folder)});
    }
    if (error) errors.push_back(pathToUtf8(folder) + ": " + error.message());
    std::sort(here.begin(), here.end(), [](const FoundFile &a, const FoundFile &b) { return a.relative < b.relative; });
    found.insert(found.end(), here.begin(), here.end());
}

// Every folder path is built the same way (the output root joined with a
// relative path or a file name), so equal folders have equal text.
using UsedFolders = std::unordered_set<fs::path::string_type>;

// A folder name not used before: "name", else "name-2", "name-3", ...
fs::path distinctFolder(const fs::path &wanted, UsedFolders &used) {
    if (used.insert(wanted.native()).second) return wanted;
    for (unsigned n = 2;; ++n) {
        fs::path candidate = wanted;
        candidate += "-";
        candidate += std::to_string(n);
        if (used.insert(candidate.native()).second) return candidate;
    }
}

// Which files are mailboxes: each check opens and reads its file, so a
// folder of thousands of messages is checked on several threads.
std::vector<char> findMailboxes(const std::vector<std::string> &paths, unsigned threads) {
    std::vector<char> mailbox(paths.size(), 0);
    std::atomic<size_t> next{0};
    auto check = [&] {
        for (size_t i = next++; i < paths.size(); i = next++) mailbox[i] = looksLikeMbox(paths[i]) ? 1 : 0;
    };
    constexpr size_t kFilesPerThread = 64;  // fewer files are not worth a thread
    threads = static_cast<unsigned>(std::min<size_t>(std::max(threads, 1u), paths.size() / kFilesPerThread + 1));
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(check);
    check();
    for (std::thread &thread : pool) thread.join();
    return mailbox;
}

std::string messageNumber(size_t number, size_t count) {
    std::string text = std::to_string(number);
    const size_t width = std::max<size_t>(4, std::to_string(count).size());
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

}  // namespace

BatchInputs collectBatchInputs(const std::vector<std::string> &inputs, const fs::path &outRoot, unsigned threads) {
    BatchInputs result;
    std::vector<FoundFile> found;
    std::error_code canonicalError;
    const fs::path skip = fs::weakly_canonical(outRoot, canonicalError);
    for (const std::string &input : inputs) {
        std::error_code error;
        const fs::file_status status = fs::status(pathFromUtf8(input), error);
        if (error || !fs::exists(status)) {
            result.errors.push_back(input + ": no such file or folder");
        } else if (fs::is_directory(status)) {
            walkFolder(pathFromUtf8(input), skip, found, result.errors);
        } else {
            found.push_back(FoundFile{pathFromUtf8(input), pathFromUtf8(input).filename()});
        }
    }
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const FoundFile &file : found) paths.push_back(pathToUtf8(file.path));
    const std::vector<char> mailbox = findMailboxes(paths, threads);
    UsedFolders used;
    used.reserve(found.size());
    result.jobs.reserve(found.size());
    for (size_t index = 0; index < found.size(); ++index) {
        const fs::path folder = distinctFolder(outRoot / found[index].relative, used);
        const std::string &path = paths[index];
        if (!mailbox[index]) {
            result.jobs.push_back(BatchJob{path, std::nullopt, path, folder});
            continue;
        }
        std::vector<MboxMessage> messages;
        std::string error;
        if (!scanMbox(path, messages, error)) {
            result.errors.push_back(path + ": " + error);
            continue;
        }
        for (size_t i = 0; i < messages.size(); ++i) {
            const std::string number = messageNumber(i + 1, messages.size());
            result.jobs.push_back(BatchJob{path, std::move(messages[i]), path + "#" + std::to_string(i + 1),
                                           folder / number});
        }
    }
    return result;
}

}  // namespace emlhost::tool
