// run_support.h - running the emlhost binary from tests: arguments in,
// exit status and both output streams out; scratch folders per test.
#ifndef EMLHOST_TEST_RUN_SUPPORT_H
#define EMLHOST_TEST_RUN_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emlhost_test {

struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // set for the run only (an empty value unsets the variable)
    std::optional<std::string> input;        // standard input's bytes (else nothing: /dev/null)
    bool inputThroughPipe = false;           // give input through a pipe, not a file
    bool unprivileged = false;               // POSIX, run as root: run as the user nobody
    // POSIX: standard output and error on one pseudo-terminal (raw mode,
    // no line-end translation); out gets all of it, err nothing.
    bool terminal = false;
    // POSIX: the largest file the run may write (RLIMIT_FSIZE; SIGXFSZ
    // ignored, so a write past it fails with EFBIG); 0 for no limit.
    uint64_t fileSizeLimit = 0;
};

// Runs the binary with args; env entries are set for the run only (an
// empty value unsets the variable).
RunResult runBinary(const std::string &binary, const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env = {});
RunResult runEmlhost(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {});
RunResult runEmlhostWith(const std::vector<std::string> &args, const RunOptions &options);

#ifndef _WIN32
// emlhost started and left running, for a test that interrupts it.
class RunningEmlhost {
public:
    explicit RunningEmlhost(const std::vector<std::string> &args);
    ~RunningEmlhost();  // kills it if it still runs
    RunningEmlhost(const RunningEmlhost &) = delete;
    RunningEmlhost &operator=(const RunningEmlhost &) = delete;
    int pid() const { return pid_; }
    bool running() const;
    // Its open files: what the system shows as their targets, and their sizes.
    struct OpenFile {
        std::string target;
        uint64_t size = 0;
    };
    std::vector<OpenFile> openFiles() const;
    void signal(int number) const;
    // Waits at most timeoutSeconds; exitStatus -1 when it did not end.
    RunResult wait(int timeoutSeconds);

private:
    std::filesystem::path streams_;
    int pid_ = -1;
    bool done_ = false;
};
#endif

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

// Messages for tests. base64 writes lines of 76 characters.
std::string base64(std::string_view bytes);
struct Part {
    std::string name;  // the attachment's file name ("" for a part without one)
    std::string bytes;
    std::string type = "application/octet-stream";
};
// A multipart message: a text body, then each part as a base64 attachment.
std::string messageWith(const std::string &subject, const std::vector<Part> &parts,
                        const std::string &body = "The body.\r\n");
std::string plainMessage(const std::string &subject, const std::string &body);

// Relative path -> contents of every regular file below root.
std::map<std::string, std::string> treeContents(const std::filesystem::path &root);

}  // namespace emlhost_test

#endif
