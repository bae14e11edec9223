// run_support.h - running the emlhost binary from tests: arguments in,
// exit status and both output streams out; scratch folders per test.
#ifndef EMLHOST_TEST_RUN_SUPPORT_H
#define EMLHOST_TEST_RUN_SUPPORT_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace emlhost_test {

struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs the binary with args; env entries are set for the run only (an
// empty value unsets the variable).
RunResult runBinary(const std::string &binary, const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env = {});
RunResult runEmlhost(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {});

// A fresh, empty folder for the current test, removed when it ends.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const;  // UTF-8 in and out

private:
    std::filesystem::path path_;
};

std::filesystem::path pathFromUtf8(const std::string &utf8);
std::string readBytes(const std::filesystem::path &path);
void writeBytes(const std::filesystem::path &path, const std::string &bytes);
std::string fixture(const std::string &name);  // path of tests/fixtures/emlhost/<name>
std::string sample();                           // path of samples/sample.eml

// Relative path -> contents of every regular file below root.
std::map<std::string, std::string> treeContents(const std::filesystem::path &root);

}  // namespace emlhost_test

#endif
