// main.cpp - emlhost's entry point.
#include <cstdio>
#include <exception>

#include "cli.h"
#include "commands.h"

int main(int argc, char **argv) {
    try {
        return emlhost::tool::runCommandLine(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "emlhost: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "emlhost: unexpected error\n");
    }
    return emlhost::tool::kExitFailure;
}
