// message_corpus.cpp - corpus listing and golden file access for tests.
#include "support/message_corpus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "emlhost_lib.h"

namespace emltest {

namespace {

// The files that describe the corpus rather than belong to it.
bool isCorpusNote(const std::string &name) {
    // A prefix search from position 0 can match at the start alone, so "README.txt" and
    // "LICENSE-MIT" count as notes, while STATS.md needs the exact name. Only the file name is
    // tested, so notes in subfolders are dropped too.
    return name.rfind("LICENSE", 0) == 0 || name.rfind("README", 0) == 0 || name == "STATS.md";
}

}  // namespace

std::vector<std::string> corpusMessages() {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    const fs::path root(EML_CORPUS_DIR);
    std::error_code error;
    // The error_code forms do not throw: an absent root or a failed step ends the loop, and the
    // paths gathered so far are returned.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file() || isCorpusNote(it->path().filename().string())) continue;
        paths.push_back(fs::relative(it->path(), root).generic_string());
    }
    // Directory order is unspecified, so sorting keeps the list the same between runs.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string corpusPath(const std::string &relative) { return std::string(EML_CORPUS_DIR) + "/" + relative; }

bool updatingGolden() {
    const char *value = std::getenv("EML_UPDATE_GOLDEN");
    return value && std::strcmp(value, "1") == 0;
}

std::string readGolden(const std::string &relative) {
    std::string text;
    emlhost::readFile(std::string(EML_GOLDEN_DIR) + "/" + relative, text);
    return text;
}

void writeGolden(const std::string &relative, const std::string &text) {
    namespace fs = std::filesystem;
    const fs::path path = fs::path(EML_GOLDEN_DIR) / relative;
    // ofstream creates no folders.
    fs::create_directories(path.parent_path());
    // Binary mode keeps "\n" from being widened on Windows.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace emltest
