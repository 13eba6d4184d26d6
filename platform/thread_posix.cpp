#include <sys/resource.h>

#include "platform/thread_os.h"

namespace kv {

void ApplyCurrentThreadPriority(TThreadPriority) {
  // Normal priority is what every worker of the program runs with; POSIX threads share the
  // process's scheduling, so other priorities are kept as a request only.
}

void PumpWindowMessages() {}

}  // namespace kv
