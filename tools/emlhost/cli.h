// cli.h - the command line: subcommands, options, help, and dispatch.
#ifndef EMLHOST_CLI_H
#define EMLHOST_CLI_H

namespace emlhost::tool {

// Parses the command line, loads the plug-in and runs the subcommand;
// returns the exit status.
int runCommandLine(int argc, char **argv);

}  // namespace emlhost::tool

#endif
