#include <atomic>

#include "platform/interrupt.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

std::atomic<int> gExitCode{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  int none = 0;
  gExitCode.compare_exchange_strong(none, interrupt ? 130 : 143);
  // The system ends the process as soon as this handler returns from a close, log-off or
  // shutdown event: wait here while the main thread cleans up and exits.
  if (!interrupt) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void CatchInterrupts() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptExitCode() { return gExitCode.load(); }

}  // namespace kv
