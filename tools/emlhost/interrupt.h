// interrupt.h - what SIGINT and SIGTERM do while emlhost writes files: the
// first removes every temporary file at once and asks the work to stop
// (the command then prints what it finished and exits 130 or 143); a
// second exits at once. The temporaries are the files being written,
// under names of their own until they are complete.
#ifndef EMLHOST_INTERRUPT_H
#define EMLHOST_INTERRUPT_H

#include <string>

namespace emlhost::tool {

// Starts watching; call before any thread is started. Commands that write
// no file leave the signals alone.
void watchInterrupts();

// The signal that asked the work to stop (SIGINT 2, SIGTERM 15), or 0.
int interruptSignal();
inline bool interrupted() { return interruptSignal() != 0; }
// 128 + the signal: what the shell reports for a process it stopped.
int interruptExitStatus();

// Temporary files that an interrupt removes. add() returns false when
// an interrupt came first (the caller removes the file itself and stops),
// unless evenAfterInterrupt: a record of the run, written after it ends.
bool addTemporary(const std::string &path, bool evenAfterInterrupt = false);
void dropTemporary(const std::string &path);

}  // namespace emlhost::tool

#endif
