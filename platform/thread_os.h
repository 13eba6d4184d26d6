// The OS side of threads and the message pump (platform-internal).
#pragma once

#include "platform/thread.h"

namespace kv {

void ApplyCurrentThreadPriority(TThreadPriority p);
// Dispatches pending window messages of the calling thread (Windows); nothing on POSIX.
void PumpWindowMessages();

}  // namespace kv
