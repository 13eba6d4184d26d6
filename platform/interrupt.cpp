/*
 * Keeps the first interrupt request in one atomic number, set by handlers and polled by working
 * code.
 */
#include "platform/interrupt.h"

#include "platform/interrupt_os.h"

namespace kv {

int InterruptRequest() { return gInterruptRequest.load(std::memory_order_relaxed); }

void RecordInterrupt(int request) {
  int none = 0;
  // Succeeds only while the value is 0: after 2, a later 15 changes nothing.
  gInterruptRequest.compare_exchange_strong(none, request, std::memory_order_relaxed);
}

void RequestInterruptForTesting(int request) { RecordInterrupt(request); }
void ClearInterruptForTesting() { gInterruptRequest.store(0, std::memory_order_relaxed); }

}  // namespace kv
