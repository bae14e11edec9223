// run_support.cpp - running a program directly (no shell) with its output
// streams in files, scratch folders, file helpers.
#include "run_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
// Runs a program with its standard streams bound to files, a pipe or a pseudo-terminal, and
// returns its exit status with the bytes it wrote. The run functions meet in runBinaryWith, which
// makes a scratch folder, changes this process's environment, calls the platform's spawnAndWait
// and reads the stream files before the folder goes. Since the child inherits that environment,
// runs must not overlap on several threads. RunningEmlhost splits the same work in two: its
// constructor starts the child, and wait polls for its end. The remaining helpers build mail
// messages and read or write files for tests to compare.
extern char **environ;
#endif

namespace emlhost_test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

// Calls the converter twice, first to measure and then to fill. The empty string returns early
// because MultiByteToWideChar treats a length of 0 as an error. Passing the byte count keeps the
// terminator out of the result.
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
    // Backslashes alone need no quoting, since the parser takes them literally unless a quote
    // follows: C:\a\b passes through unchanged.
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
        // The held-back backslashes can be written only now that the next character is known. One
        // backslash before a quote becomes 1 * 2 + 1 = 3, which reads back as a backslash and a
        // literal quote; before a letter it stays one.
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Sole owner of a Windows handle. Both null and INVALID_HANDLE_VALUE count as empty, because
// CreateFileW reports failure with the latter while other calls use null.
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
    // Gives up ownership: handle_ becomes null, so the destructor closes nothing and the caller
    // must close the result.
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    HANDLE handle_;
};

Handle inheritableFile(const std::wstring &path, DWORD access, DWORD disposition) {
    // The TRUE makes the handle inheritable; without it the child could not use the handle it is
    // given as a standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Sets (or, for an empty value, removes) a variable of this process for
// the child to inherit; the old value comes back when the run ends.
class EnvironmentChange {
public:
    EnvironmentChange(const std::string &name, const std::string &value) : name_(widen(name)) {
        // The longest value Windows allows is 32767 characters, so this buffer holds it with its
        // terminator and one call is enough.
        std::wstring old(32768, L'\0');
        const DWORD length = GetEnvironmentVariableW(name_.c_str(), old.data(), static_cast<DWORD>(old.size()));
        if (length > 0 && length < old.size()) old_ = old.substr(0, length);
        // A null value deletes the variable. The widened temporary lives until the end of the full
        // expression, so its pointer stays valid during the call.
        SetEnvironmentVariableW(name_.c_str(), value.empty() ? nullptr : widen(value).c_str());
    }
    ~EnvironmentChange() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    EnvironmentChange(const EnvironmentChange &) = delete;
    EnvironmentChange &operator=(const EnvironmentChange &) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Writes bytes into a pipe's end on a thread of its own, then closes it.
class PipeWriter {
public:
    PipeWriter(HANDLE write, std::string bytes)
        : thread_([write, data = std::move(bytes)] {
              size_t done = 0;
              while (done < data.size()) {
                  DWORD wrote = 0;
                  // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1
                  // MiB. The loop advances by what was really written.
                  const DWORD piece = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
                  if (!WriteFile(write, data.data() + done, piece, &wrote, nullptr)) break;
                  done += wrote;
              }
              // Closing the write end is what gives the child its end of input; a program that
              // reads to the end would otherwise wait forever.
              CloseHandle(write);
          }) {}
    ~PipeWriter() { thread_.join(); }

private:
    std::thread thread_;
};

int spawnAndWait(const std::string &binary, const std::vector<std::string> &args, const fs::path &out,
                 const fs::path &err, const RunOptions &options, const fs::path &inputFile) {
    const std::wstring program = widen(binary);
    std::wstring line;
    // The command line must begin with the program's own name, because the child takes its first
    // word as argv[0].
    appendQuoted(program, line);
    for (const std::string &arg : args) {
        line += L' ';
        appendQuoted(widen(arg), line);
    }
    HANDLE pipeRead = nullptr, pipeWrite = nullptr;
    std::unique_ptr<PipeWriter> writer;
    if (options.input && options.inputThroughPipe) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&pipeRead, &pipeWrite, &inherit, 0)) return -1;
        // CreatePipe made both ends inheritable. If the child also held the write end, its own
        // input would never reach the end, even after PipeWriter closes the parent's copy.
        SetHandleInformation(pipeWrite, HANDLE_FLAG_INHERIT, 0);
    }
    // release passes the opened file from the temporary Handle to this one, so a pipe end and a
    // file have the same single owner.
    Handle input(pipeRead ? pipeRead
                          : inheritableFile(options.input ? inputFile.wstring() : std::wstring(L"NUL"), GENERIC_READ,
                                            OPEN_EXISTING)
                                .release());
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
    // CreateProcessW may modify the command line, hence the writable line.data(). The TRUE lets
    // the child inherit the three stream handles.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    // Started only once the child exists, with its own copy of the input; from here on the
    // writer's thread closes pipeWrite.
    if (pipeWrite) writer = std::make_unique<PipeWriter>(pipeWrite, *options.input);
    WaitForSingleObject(process.hProcess, INFINITE);
    writer.reset();
    DWORD status = 0;
    if (!GetExitCodeProcess(process.hProcess, &status)) return -1;
    return static_cast<int>(status);
}

#else

class EnvironmentChange {
public:
    EnvironmentChange(const std::string &name, const std::string &value) : name_(name) {
        // Copied at once, because the setenv or unsetenv below may invalidate the pointer getenv
        // returned.
        if (const char *old = std::getenv(name.c_str())) old_ = old;
        if (value.empty()) ::unsetenv(name.c_str());
        else ::setenv(name.c_str(), value.c_str(), 1);
    }
    // An unset variable and an empty one are told apart: old_ without a value removes the variable
    // again, while old_ holding "" sets it back to empty.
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

// Pairs init with destroy for the list of descriptor changes that posix_spawn carries out in the
// child.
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

// Reaps the child and folds both kinds of ending into one number, as shells do: exit code 3 gives
// 3, death by SIGKILL (9) gives 128 + 9 = 137. A signal that interrupts the wait only repeats it;
// other failures give -1.
int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The user nobody, for tests whose point a root process would miss (a
// folder without write permission).
constexpr uid_t kNobody = 65534;

// The parent's end of a pseudo-terminal and the name of the child's.
struct Terminal {
    // Stays -1 when no terminal was asked for, which is how spawnForked and spawnAndWait choose
    // their path.
    int master = -1;
    std::string slave;
};

bool openTerminal(Terminal &terminal) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    terminal.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.master < 0) return false;
    // The child's side can be opened only after grantpt and unlockpt, so the name is fetched last.
    // ptsname returns a shared buffer, which is why the name is then copied into slave.
    const char *name = ::grantpt(terminal.master) == 0 && ::unlockpt(terminal.master) == 0 ? ::ptsname(terminal.master)
                                                                                           : nullptr;
    if (!name) return false;
    terminal.slave = name;
    return true;
}

// fork and exec, for what posix_spawn cannot set: another user, a
// terminal, a file size limit. Only calls that are safe after fork run in
// the child; the terminal is opened and the limit prepared before.
pid_t spawnForked(const std::string &binary, char *const argv[], int input, const fs::path &out, const fs::path &err,
                  const RunOptions &options, const Terminal &terminal) {
    const bool onTerminal = terminal.master >= 0;
    // On a terminal, out is left to TerminalReader and both streams share one open terminal. The
    // close-on-exec originals vanish at exec, and the dup2 copies made in the child remain.
    const int output = onTerminal ? ::open(terminal.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)
                                  : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errors = onTerminal ? ::fcntl(output, F_DUPFD_CLOEXEC, 0)
                                  : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Done before the fork, so that not even the first output is translated; a terminal in its
    // usual mode would turn "\n" into "\r\n".
    if (onTerminal && output >= 0) {
        struct termios mode {};
        if (::tcgetattr(output, &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(output, TCSANOW, &mode);
        }
    }
    const bool asNobody = options.unprivileged && ::getuid() == 0;
    struct rlimit limit {};
    // The hard limit comes down with the soft one, so a program without privileges cannot raise it
    // again.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
    // If a stream could not be opened there is no fork; -1 passes through the closing calls below
    // and reports the failure.
    const pid_t child = output < 0 || errors < 0 ? -1 : ::fork();
    if (child == 0) {
        // An ignored signal stays ignored across execve, so this reaches the program itself. In
        // the child, a failed step ends in _exit(127), which skips the exit handlers and buffers
        // copied from the test process.
        if (options.fileSizeLimit != 0 &&
            (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0))
            ::_exit(127);
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0)
            ::_exit(127);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. The stream files were opened before this, so nobody needs no rights to their
        // folder.
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(127);
        ::execve(binary.c_str(), argv, environ);
        ::_exit(127);
    }
    // The parent must let go of the terminal's child side, or TerminalReader would never see the
    // last holder leave and would block in read.
    if (output >= 0) ::close(output);
    if (errors >= 0) ::close(errors);
    return child;
}

// Collects what the child writes to its terminal until no one holds the
// terminal open (a read then fails with EIO), into a file as the other
// runs do.
class TerminalReader {
public:
    // Reads while the child runs, because a terminal buffers little and a full one would stall the
    // child. The file is written once, at the end, so it is complete only after the destructor has
    // joined the thread.
    TerminalReader(int master, fs::path into)
        : thread_([master, path = std::move(into)] {
              std::string bytes;
              char buffer[4096];
              for (;;) {
                  const ssize_t got = ::read(master, buffer, sizeof buffer);
                  if (got < 0 && errno == EINTR) continue;
                  if (got <= 0) break;
                  bytes.append(buffer, static_cast<size_t>(got));
              }
              writeBytes(path, bytes);
          }) {}
    ~TerminalReader() { thread_.join(); }
    TerminalReader(const TerminalReader &) = delete;
    TerminalReader &operator=(const TerminalReader &) = delete;

private:
    std::thread thread_;
};

// Writes bytes into a pipe's end on a thread of its own, then closes it;
// a reader that stops early is no failure (SIGPIPE is ignored).
class PipeWriter {
public:
    PipeWriter(int descriptor, std::string bytes)
        : thread_([descriptor, data = std::move(bytes)] {
              size_t done = 0;
              while (done < data.size()) {
                  const ssize_t wrote = ::write(descriptor, data.data() + done, data.size() - done);
                  if (wrote < 0 && errno == EINTR) continue;
                  // A child that has closed its input makes write fail with EPIPE; the rest of the
                  // data is dropped and the descriptor is still closed.
                  if (wrote <= 0) break;
                  done += static_cast<size_t>(wrote);
              }
              ::close(descriptor);
          }) {}
    ~PipeWriter() { thread_.join(); }

private:
    std::thread thread_;
};

int spawnAndWait(const std::string &binary, const std::vector<std::string> &args, const fs::path &out,
                 const fs::path &err, const RunOptions &options, const fs::path &inputFile) {
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not grow or change from here until the
    // child has started.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // A static initializer runs once, so SIGPIPE is ignored in the whole test process from the
    // first run on. Children inherit that too.
    static const bool ignoringSigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignoringSigpipe;
    int pipeEnds[2] = {-1, -1};
    int input = -1;
    if (options.input && options.inputThroughPipe) {
        // Close-on-exec on both ends keeps the child from holding the write end of its own input,
        // which would hide the end of input from it.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
        input = pipeEnds[0];
    } else {
        input = ::open(options.input ? inputFile.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
    }
    pid_t child = -1;
    Terminal terminal;
    std::unique_ptr<TerminalReader> terminalReader;
    if (options.terminal && !openTerminal(terminal)) return -1;
    // The fork path is taken only for what needs it. A request for unprivileged changes nothing
    // when the tests do not run as root.
    if ((options.unprivileged && ::getuid() == 0) || options.terminal || options.fileSizeLimit != 0) {
        child = spawnForked(binary, argv.data(), input, out, err, options, terminal);
        if (terminal.master >= 0) {
            // The terminal carries both streams into out, so err is created empty for the caller
            // to read.
            writeBytes(err, "");
            terminalReader = std::make_unique<TerminalReader>(terminal.master, out);
        }
    } else {
        FileActions actions;
        posix_spawn_file_actions_adddup2(actions.get(), input, STDIN_FILENO);
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn returns an error number instead of setting errno, so any value but 0 means
        // that no child was started.
        if (posix_spawn(&child, binary.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) child = -1;
    }
    ::close(input);
    // The parent's read end is closed by now, leaving the child as the only reader. Once the child
    // is gone, a writer with data left gets an error instead of blocking on a full pipe.
    std::unique_ptr<PipeWriter> writer;
    if (pipeEnds[1] >= 0) {
        if (child > 0)
            writer = std::make_unique<PipeWriter>(pipeEnds[1], *options.input);
        else
            ::close(pipeEnds[1]);
    }
    // The child ends first, then both threads are joined, and only then is the master closed,
    // since TerminalReader reads from that descriptor until its thread ends.
    const int status = child > 0 ? waitFor(child) : -1;
    writer.reset();
    terminalReader.reset();
    if (terminal.master >= 0) ::close(terminal.master);
    return status;
}

#endif

// Locals are destroyed in reverse order, so the environment is restored before the folder is
// removed. If no child could be started, exitStatus is -1 and streams without a file read as
// empty.
RunResult runBinaryWith(const std::string &binary, const std::vector<std::string> &args, const RunOptions &options) {
    ScratchFolder streams;
    std::vector<std::unique_ptr<EnvironmentChange>> changes;
    // Held by pointer because an EnvironmentChange can be neither copied nor moved; each must live
    // until the run is over.
    for (const auto &[name, value] : options.env) changes.push_back(std::make_unique<EnvironmentChange>(name, value));
    const fs::path inputFile = streams.path() / "in";
    if (options.input && !options.inputThroughPipe) writeBytes(inputFile, *options.input);
    RunResult result;
    result.exitStatus = spawnAndWait(binary, args, streams.path() / "out", streams.path() / "err", options, inputFile);
    result.out = readBytes(streams.path() / "out");
    result.err = readBytes(streams.path() / "err");
    return result;
}

}  // namespace

RunResult runBinary(const std::string &binary, const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env) {
    RunOptions options;
    options.env = env;
    return runBinaryWith(binary, args, options);
}

RunResult runEmlhost(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
    return runBinary(EMLHOST_BINARY, args, env);
}

RunResult runEmlhostWith(const std::vector<std::string> &args, const RunOptions &options) {
    return runBinaryWith(EMLHOST_BINARY, args, options);
}

#ifndef _WIN32

// The process id and the counter keep the folders of parallel test processes and of several
// instances apart. A failed start leaves pid_ at -1, which the other methods treat as nothing to
// signal or wait for.
RunningEmlhost::RunningEmlhost(const std::vector<std::string> &args) {
    static int counter = 0;
    streams_ = fs::temp_directory_path() /
               ("emlhost-running-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(streams_);
    std::vector<std::string> words{EMLHOST_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    FileActions actions;
    const std::string out = (streams_ / "out").string(), err = (streams_ / "err").string();
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    if (posix_spawn(&child, EMLHOST_BINARY, actions.get(), nullptr, argv.data(), environ) == 0) pid_ = child;
}

RunningEmlhost::~RunningEmlhost() {
    if (pid_ > 0 && !done_) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child, so no zombie stays behind and nothing writes to the folder while
        // it is removed.
        waitFor(pid_);
    }
    std::error_code ignored;
    fs::remove_all(streams_, ignored);
}

// Signal 0 only probes. It also succeeds for a child that has exited but is not yet reaped, so
// this can stay true until wait has collected the child.
bool RunningEmlhost::running() const { return pid_ > 0 && !done_ && ::kill(pid_, 0) == 0; }

std::vector<RunningEmlhost::OpenFile> RunningEmlhost::openFiles() const {
    std::vector<OpenFile> files;
    std::error_code error;
    // Lists the descriptor links under /proc. Where that folder is absent or unreadable, error is
    // set and the result is empty.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code linkError, sizeError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        const uintmax_t size = fs::file_size(it->path(), sizeError);  // the open file's, even with no name
        // A descriptor closed between the listing and the link's reading is skipped; one whose
        // size cannot be told is listed with 0.
        if (!linkError) files.push_back(OpenFile{target.string(), sizeError ? 0 : static_cast<uint64_t>(size)});
    }
    return files;
}

void RunningEmlhost::signal(int number) const {
    // The check matters because kill with -1 would signal every process the user may signal.
    if (pid_ > 0) ::kill(pid_, number);
}

// Polls with WNOHANG, since a blocking waitpid could not keep the deadline. After a timeout the
// child runs on, the streams hold what it has written so far, and wait may be called again. The
// exit status comes from the call that reaps the child.
RunResult RunningEmlhost::wait(int timeoutSeconds) {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (pid_ > 0 && !done_) {
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            done_ = true;
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() > deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result.out = readBytes(streams_ / "out");
    result.err = readBytes(streams_ / "err");
    return result;
}

#endif

ScratchFolder::ScratchFolder() {
    static int counter = 0;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test info, so the folder gets the plain name "scratch".
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const long pid = ::getpid();
#endif
    path_ = fs::temp_directory_path() / ("emlhost-" + name + "-" + std::to_string(pid) + "-" + std::to_string(counter++));
    // Process ids are reused, so a folder left by an earlier process could bear the same name; it
    // is cleared to start empty.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code does not throw on a file that cannot be removed, which a
    // destructor must not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// A path built from char8_t is read as UTF-8 on every system; from a plain std::string, Windows
// would use its own code page.
fs::path pathFromUtf8(const std::string &utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string ScratchFolder::operator/(const std::string &name) const {
    // Joining follows std::filesystem rules: an absolute name replaces path_ instead of being
    // placed below it.
    const std::u8string utf8 = (path_ / pathFromUtf8(name)).u8string();
    return std::string(utf8.begin(), utf8.end());
}

// A file that cannot be opened reads as "", the same as an empty one. Binary mode keeps line ends
// as they are.
std::string readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces an existing file. The stream is flushed and closed on return, so a program started
// afterwards sees all the bytes.
void writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string fixture(const std::string &name) { return std::string(EML_FIXTURE_DIR) + "/emlhost/" + name; }
std::string sample() { return std::string(EML_SOURCE_DIR) + "/samples/sample.eml"; }

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for three bytes, two for the break after each 57 bytes, and 8 to cover a
    // last partial group and its break. For 58 bytes this reserves 76 + 2 + 8 = 86, and 84 are
    // used.
    out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
    size_t line = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        // Missing bytes count as zero bits. The cast to unsigned char keeps bytes from 0x80 up
        // from spreading their sign into the group.
        for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes fill n + 1 characters and "=" fills the rest. For "M" (0x4D) the group is
        // 0x4D0000, whose first two six-bit values are 19 and 16, giving "TQ==".
        for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=');
        if (++line == 19) {  // 76 characters
            out += "\r\n";
            line = 0;
        }
    }
    // Only an unfinished line still needs its break: 57 bytes make exactly 19 groups and already
    // have one, and empty input stays empty.
    if (line != 0) out += "\r\n";
    return out;
}

// A boundary must start a line, so body has to end in a line break, as base64 output does; an
// empty part relies on the blank line after its headers. Texts are inserted unescaped, so body
// must hold no line starting with "--BB", and an empty name still writes filename="".
std::string messageWith(const std::string &subject, const std::vector<Part> &parts, const std::string &body) {
    std::string message = "From: a@example.org\r\nSubject: " + subject +
                          "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n"
                          "--BB\r\nContent-Type: text/plain\r\n\r\n" +
                          body;
    for (const Part &part : parts)
        message += "--BB\r\nContent-Type: " + part.type + "\r\nContent-Disposition: attachment; filename=\"" +
                   part.name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(part.bytes);
    return message + "--BB--\r\n";
}

// The blank line ends the headers; body follows unchanged, with whatever line ends the caller
// chose.
std::string plainMessage(const std::string &subject, const std::string &body) {
    return "From: a@example.org\r\nSubject: " + subject + "\r\n\r\n" + body;
}

// The result is sorted by path, so two trees can be compared with ==. A root that does not exist
// throws.
std::map<std::string, std::string> treeContents(const fs::path &root) {
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        // Folders leave no entry of their own, so an empty one does not show in the result.
        if (entry.is_regular_file()) {
            // Relative paths as UTF-8 with "/", the same on every system.
            const std::u8string relative = entry.path().lexically_relative(root).generic_u8string();
            tree[std::string(relative.begin(), relative.end())] = readBytes(entry.path());
        }
    }
    return tree;
}

}  // namespace emlhost_test
