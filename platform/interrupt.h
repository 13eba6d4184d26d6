// Ctrl-C and termination requests as a flag that long work polls, so that the work can stop,
// remove what it has not finished and end the process with the code a shell expects.
#pragma once

namespace kv {

// From now on SIGINT, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break, closing the console window,
// logging off, shutting down) raise the flag instead of ending the process. A signal the process
// was started to ignore stays ignored. Call once, from the main thread.
void CatchInterrupts();

// 0 while no request came; else the exit code that reports it: 130 for Ctrl-C or Ctrl-Break
// (SIGINT), 143 for a termination request (SIGTERM, or a console that closes), 129 for SIGHUP.
int InterruptExitCode();

}  // namespace kv
