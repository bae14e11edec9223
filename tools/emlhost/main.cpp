// main.cpp - emlhost's entry point. On Windows the arguments are taken as
// UTF-16 and handed on as UTF-8, so names outside the ANSI code page work.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

int runGuarded(int argc, char **argv) {
    try {
        return emlhost::tool::runCommandLine(argc, argv);
    } catch (const std::exception &error) {
        emlhost::tool::reportLine(error.what());  // a file system error quotes paths
    } catch (...) {
        emlhost::tool::reportLine("unexpected error");
    }
    return emlhost::tool::kExitFailure;
}

#ifdef _WIN32

// Unpaired surrogates (possible in Windows names) become U+FFFD.
std::string narrow(const wchar_t *wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    return utf8;
}

#endif

}  // namespace

#ifdef _WIN32

int wmain(int argc, wchar_t **argv) {
    // Output is UTF-8 and written byte for byte (no CR added before LF);
    // a message on standard input is read byte for byte too.
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    std::vector<char *> pointers;
    for (std::string &arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return runGuarded(argc, pointers.data());
}

#else

int main(int argc, char **argv) { return runGuarded(argc, argv); }

#endif
