// Shared between the interrupt files: the recorded request.
#pragma once

#include <atomic>

namespace kv {

// Lock-free, so that a signal handler may set it.
inline std::atomic<int> gInterruptRequest{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Keeps the first request; safe in a signal handler.
void RecordInterrupt(int request);

}  // namespace kv
