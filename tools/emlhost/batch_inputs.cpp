// batch_inputs.cpp - walking the inputs and naming the output folders.
#include "batch_inputs.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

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

// A folder name not used before: "name", else "name-2", "name-3", ...
fs::path distinctFolder(const fs::path &wanted, std::set<fs::path> &used) {
    if (used.insert(wanted).second) return wanted;
    for (unsigned n = 2;; ++n) {
        fs::path candidate = wanted;
        candidate += "-";
        candidate += std::to_string(n);
        if (used.insert(candidate).second) return candidate;
    }
}

std::string messageNumber(size_t number, size_t count) {
    std::string text = std::to_string(number);
    const size_t width = std::max<size_t>(4, std::to_string(count).size());
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

}  // namespace

BatchInputs collectBatchInputs(const std::vector<std::string> &inputs, const fs::path &outRoot) {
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
    std::set<fs::path> used;
    for (const FoundFile &file : found) {
        const fs::path folder = distinctFolder(outRoot / file.relative, used);
        const std::string path = pathToUtf8(file.path);
        if (!looksLikeMbox(path)) {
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
