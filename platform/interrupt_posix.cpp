#include <signal.h>

#include "platform/interrupt.h"
#include "platform/interrupt_os.h"

namespace kv {

namespace {

// Ctrl-C, a termination request, the terminal closed, and the reader of our output gone (a write
// to the pipe then fails instead of ending the process with a half-written file in place).
const int kSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction gPrevious[4];

void OnInterrupt(int sig) { RecordInterrupt(sig); }

// Records kSignals from now on; previous (may be null) receives the actions replaced.
void RecordSignals(struct sigaction* previous) {
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) {
    struct sigaction old = {};
    sigaction(kSignals[i], nullptr, &old);
    if (previous) previous[i] = old;
    // a signal this process was started to ignore stays ignored
    if (old.sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
  }
}

}  // namespace

TInterruptGuard::TInterruptGuard() { RecordSignals(gPrevious); }

TInterruptGuard::~TInterruptGuard() {
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
}

void CatchInterrupts() { RecordSignals(nullptr); }

}  // namespace kv
