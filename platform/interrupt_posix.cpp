#include <signal.h>

#include "platform/interrupt.h"
#include "platform/interrupt_os.h"

namespace kv {

namespace {

const int kSignals[2] = {SIGINT, SIGTERM};
struct sigaction gPrevious[2];

void OnInterrupt(int sig) { RecordInterrupt(sig); }

}  // namespace

TInterruptGuard::TInterruptGuard() {
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 2; ++i) {
    sigaction(kSignals[i], nullptr, &gPrevious[i]);
    // a signal this process was started to ignore stays ignored
    if (gPrevious[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
  }
}

void CatchInterrupts() {
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old = {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  }
}

TInterruptGuard::~TInterruptGuard() {
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
}

}  // namespace kv
