#include "platform/interrupt.h"
#include "platform/interrupt_os.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RecordInterrupt(2);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this handler returns: give the main thread time to clean up.
      RecordInterrupt(15);
      Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

TInterruptGuard::TInterruptGuard() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

TInterruptGuard::~TInterruptGuard() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

}  // namespace kv
