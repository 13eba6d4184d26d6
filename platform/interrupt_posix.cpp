#include <signal.h>

#include <initializer_list>

#include "platform/interrupt.h"

namespace kv {

namespace {

volatile sig_atomic_t gSignal = 0;

void OnSignal(int sig) {
  if (gSignal == 0) gSignal = sig;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old = {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  }
}

int InterruptExitCode() {
  const int sig = gSignal;
  return sig == 0 ? 0 : 128 + sig;
}

}  // namespace kv
