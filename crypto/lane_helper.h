// A second processor for key derivation. PBKDF2 computes its output blocks as independent chains
// of a thousand HMACs each, and one processor's SHA unit is the limit: an archive with many small
// members spends most of its time there. The helper is one parked thread that takes a share of
// the chains while the caller computes the rest.
#pragma once

namespace kv {

enum class TLaneHelperMode {
  lhAuto,    // a helper thread when the process may run on two or more processors
  lhOff,     // callers compute every chain themselves
  lhAlways,  // a helper thread even on one processor (tests of the hand-over)
};

// Runs job(arg) on the helper thread and returns true; returns false without running it when the
// helper is off or busy with another caller's job, and then the caller does the work itself.
// A caller that got true must call WaitForHelper before it touches what the job uses.
// moreSoon says the caller is likely to hand over another job right after this one (chains split
// between the two threads): the helper then polls for it a moment before it parks. A job that runs
// ahead of its use (keys derived while the caller does other work) passes false.
bool StartOnHelper(void (*job)(void*), void* arg, bool moreSoon = true) noexcept;
// Waits until the job started by this caller has returned.
void WaitForHelper() noexcept;

// A process that derives keys on as many threads as it may use processors (kavrek-pack's member
// pool) turns the helper off: it would only take a processor that one of those threads needs, and
// every hand-over would wait for it to be scheduled. Called before such threads start.
void SetLaneHelperMode(TLaneHelperMode mode) noexcept;
// For tests only; not safe while other threads derive keys.
void SetLaneHelperModeForTesting(TLaneHelperMode mode) noexcept;

}  // namespace kv
