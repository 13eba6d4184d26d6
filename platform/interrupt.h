// Interrupt requests while work is under way: Ctrl-C and termination requests (SIGINT, SIGTERM,
// SIGHUP and SIGPIPE on POSIX, the console control handler on Windows) are recorded instead of ending the process, so
// that the work in hand can be cancelled, its files removed and the console restored before the
// program ends with the code a shell expects.
#pragma once

namespace kv {

// While an object of this class lives, interrupt requests are recorded. A signal the process was
// started to ignore stays ignored. Construct and destroy it on the main thread; they do not nest.
class TInterruptGuard {
 public:
  TInterruptGuard();
  ~TInterruptGuard();
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;
};

// The first request recorded: 0 for none, 2 for Ctrl-C (SIGINT, Ctrl-Break), 15 for a termination
// request (SIGTERM; closing the console window, logoff, shutdown), 1 for SIGHUP (the terminal
// closed), 13 for SIGPIPE (the program reading our output ended; POSIX only). Safe from any thread.
int InterruptRequest();

// The exit code that reports a request: 128 + its number (130, 143, 129, 141).
inline int InterruptExitCode(int request) { return 128 + request; }

// For programs that poll all along: from now on the requests TInterruptGuard records are recorded
// for the rest of the process. Call once, from the main thread.
void CatchInterrupts();
// 0 while no request came; else the exit code that reports it (130, 143, 129, 141).
inline int InterruptExitCode() {
  const int request = InterruptRequest();
  return request == 0 ? 0 : InterruptExitCode(request);
}

// Records a request as the handlers do (tests).
void RequestInterruptForTesting(int request);
// Forgets a recorded request (tests).
void ClearInterruptForTesting();

}  // namespace kv
