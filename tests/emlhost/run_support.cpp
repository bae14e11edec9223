// run_support.cpp - running a program directly (no shell) with its output
// streams in files, scratch folders, file helpers.
#include "run_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace emlhost_test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

std::wstring widen(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int bytes = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, wide.data(), length);
    return wide;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds blanks or quotes (or is empty), a quote escaped, and
// the backslashes before a quote (or the closing one) doubled. So no
// argument can end the quoting and add arguments of its own.
void appendQuoted(const std::wstring &arg, std::wstring &line) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

Handle inheritableFile(const std::wstring &path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Sets (or, for an empty value, removes) a variable of this process for
// the child to inherit; the old value comes back when the run ends.
class EnvironmentChange {
public:
    EnvironmentChange(const std::string &name, const std::string &value) : name_(widen(name)) {
        std::wstring old(32768, L'\0');
        const DWORD length = GetEnvironmentVariableW(name_.c_str(), old.data(), static_cast<DWORD>(old.size()));
        if (length > 0 && length < old.size()) old_ = old.substr(0, length);
        SetEnvironmentVariableW(name_.c_str(), value.empty() ? nullptr : widen(value).c_str());
    }
    ~EnvironmentChange() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    EnvironmentChange(const EnvironmentChange &) = delete;
    EnvironmentChange &operator=(const EnvironmentChange &) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

int spawnAndWait(const std::string &binary, const std::vector<std::string> &args, const fs::path &out,
                 const fs::path &err) {
    const std::wstring program = widen(binary);
    std::wstring line;
    appendQuoted(program, line);
    for (const std::string &arg : args) {
        line += L' ';
        appendQuoted(widen(arg), line);
    }
    Handle input = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    Handle output = inheritableFile(out.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    Handle errors = inheritableFile(err.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    if (!input.valid() || !output.valid() || !errors.valid()) return -1;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = errors.get();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(process.hProcess, &status)) return -1;
    return static_cast<int>(status);
}

#else

class EnvironmentChange {
public:
    EnvironmentChange(const std::string &name, const std::string &value) : name_(name) {
        if (const char *old = std::getenv(name.c_str())) old_ = old;
        if (value.empty()) ::unsetenv(name.c_str());
        else ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvironmentChange() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    EnvironmentChange(const EnvironmentChange &) = delete;
    EnvironmentChange &operator=(const EnvironmentChange &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
    posix_spawn_file_actions_t *get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

int spawnAndWait(const std::string &binary, const std::vector<std::string> &args, const fs::path &out,
                 const fs::path &err) {
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    if (posix_spawn(&child, binary.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

}  // namespace

RunResult runBinary(const std::string &binary, const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env) {
    ScratchFolder streams;
    std::vector<std::unique_ptr<EnvironmentChange>> changes;
    for (const auto &[name, value] : env) changes.push_back(std::make_unique<EnvironmentChange>(name, value));
    RunResult result;
    result.exitStatus = spawnAndWait(binary, args, streams.path() / "out", streams.path() / "err");
    result.out = readBytes(streams.path() / "out");
    result.err = readBytes(streams.path() / "err");
    return result;
}

RunResult runEmlhost(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
    return runBinary(EMLHOST_BINARY, args, env);
}

ScratchFolder::ScratchFolder() {
    static int counter = 0;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const long pid = ::getpid();
#endif
    path_ = fs::temp_directory_path() / ("emlhost-" + name + "-" + std::to_string(pid) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path pathFromUtf8(const std::string &utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string ScratchFolder::operator/(const std::string &name) const {
    const std::u8string utf8 = (path_ / pathFromUtf8(name)).u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::string readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string fixture(const std::string &name) { return std::string(EML_FIXTURE_DIR) + "/emlhost/" + name; }
std::string sample() { return std::string(EML_SOURCE_DIR) + "/samples/sample.eml"; }

std::map<std::string, std::string> treeContents(const fs::path &root) {
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // Relative paths as UTF-8 with "/", the same on every system.
            const std::u8string relative = entry.path().lexically_relative(root).generic_u8string();
            tree[std::string(relative.begin(), relative.end())] = readBytes(entry.path());
        }
    }
    return tree;
}

}  // namespace emlhost_test
