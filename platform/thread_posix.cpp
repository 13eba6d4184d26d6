#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/thread_os.h"

namespace kv {

void ApplyCurrentThreadPriority(TThreadPriority) {
  // Normal priority is what every worker of the program runs with; POSIX threads share the
  // process's scheduling, so other priorities are kept as a request only.
}

void PumpWindowMessages() {}

int32_t ProcessorCount() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

}  // namespace kv
