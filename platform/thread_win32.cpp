#include "platform/thread_os.h"
#include "platform/windows_support.h"

namespace kv {

void ApplyCurrentThreadPriority(TThreadPriority p) {
  static const int kPriority[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                  THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL,
                                  THREAD_PRIORITY_HIGHEST,      THREAD_PRIORITY_TIME_CRITICAL};
  ::SetThreadPriority(::GetCurrentThread(), kPriority[static_cast<int>(p)]);
}

void PumpWindowMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace kv
