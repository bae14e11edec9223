// main.cpp - emlhost's entry point.
#include <cstdio>
#include <exception>

#include "cli.h"
#include "commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

int main(int argc, char **argv) {
#ifdef _WIN32
    // Output is UTF-8 and written byte for byte (no CR added before LF).
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    try {
        return emlhost::tool::runCommandLine(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "emlhost: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "emlhost: unexpected error\n");
    }
    return emlhost::tool::kExitFailure;
}
