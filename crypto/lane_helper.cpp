// The key derivation helper thread (see lane_helper.h).
#include "crypto/lane_helper.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace kv {

namespace {

std::atomic<TLaneHelperMode> gMode{TLaneHelperMode::lhAuto};

bool HelperWanted() {
  switch (gMode.load(std::memory_order_relaxed)) {
    case TLaneHelperMode::lhOff:
      return false;
    case TLaneHelperMode::lhAlways:
      return true;
    case TLaneHelperMode::lhAuto:
      break;
  }
  static const bool several = ProcessorCount() >= 2;
  return several;
}

// How long the helper keeps polling for the next job before it parks. Derivations come in runs
// (one or two per member of an archive); a parked thread is woken on the waker's processor first
// and only later moved, which would cost what the hand-over saves.
constexpr auto kHelperLinger = std::chrono::microseconds(1000);
// How long a caller polls for the helper's result before it blocks: the helper had as much to do
// as the caller, so it is usually done within a few polls.
constexpr auto kCallerPoll = std::chrono::microseconds(1000);

enum : int { kIdle, kPosted, kDone };

// One job at a time: the caller that wins fOwned hands its job over and later waits for it; a
// caller that finds the helper owned computes alone. The object lives as long as the process (the
// parked thread may still wait on it while the program ends).
class TLaneHelper {
 public:
  bool TryStart(void (*job)(void*), void* arg, bool moreSoon) {
    bool expected = false;
    if (!fOwned.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
    if (!fStarted) {
      try {
        std::thread(&TLaneHelper::Loop, this).detach();
      } catch (...) {
        // no thread to be had: the caller computes alone
        fOwned.store(false, std::memory_order_release);
        return false;
      }
      fStarted = true;
    }
    fJob = job;
    fArg = arg;
    fMoreSoon = moreSoon;
    {
      const std::lock_guard<std::mutex> lock(fMutex);
      fState.store(kPosted, std::memory_order_release);
    }
    fWake.notify_one();
    return true;
  }

  void Wait() {
    PollThenWait(fFinished, kCallerPoll, [this] { return fState.load(std::memory_order_acquire) == kDone; });
    fJob = nullptr;
    fArg = nullptr;
    fState.store(kIdle, std::memory_order_relaxed);
    fOwned.store(false, std::memory_order_release);
  }

 private:
  // Polls done() for up to span, giving the processor away between polls, then blocks on cv.
  template <class Done>
  void PollThenWait(std::condition_variable& cv, std::chrono::microseconds span, Done done) {
    const auto until = std::chrono::steady_clock::now() + span;
    for (int polls = 1; !done(); ++polls) {
      if (span.count() == 0 || (polls % 64 == 0 && std::chrono::steady_clock::now() > until)) {
        std::unique_lock<std::mutex> lock(fMutex);
        cv.wait(lock, done);
        return;
      }
      std::this_thread::yield();
    }
  }

  void Loop() {
    bool linger = false;
    for (;;) {
      PollThenWait(fWake, linger ? kHelperLinger : std::chrono::microseconds(0),
                   [this] { return fState.load(std::memory_order_acquire) == kPosted; });
      linger = fMoreSoon;
      fJob(fArg);
      {
        const std::lock_guard<std::mutex> lock(fMutex);
        fState.store(kDone, std::memory_order_release);
      }
      fFinished.notify_one();
    }
  }

  std::atomic<bool> fOwned{false};
  bool fStarted = false;  // read and written by the owner only
  std::atomic<int> fState{kIdle};
  void (*fJob)(void*) = nullptr;  // set by the owner before kPosted, read by the helper after it
  void* fArg = nullptr;
  bool fMoreSoon = true;  // like fJob
  std::mutex fMutex;
  std::condition_variable fWake;
  std::condition_variable fFinished;
};

TLaneHelper& Helper() {
  static TLaneHelper* helper = new TLaneHelper;
  return *helper;
}

}  // namespace

bool StartOnHelper(void (*job)(void*), void* arg, bool moreSoon) noexcept {
  if (!HelperWanted()) return false;
  return Helper().TryStart(job, arg, moreSoon);
}

void WaitForHelper() noexcept { Helper().Wait(); }

void SetLaneHelperMode(TLaneHelperMode mode) noexcept { gMode.store(mode, std::memory_order_relaxed); }

void SetLaneHelperModeForTesting(TLaneHelperMode mode) noexcept { gMode.store(mode, std::memory_order_relaxed); }

}  // namespace kv
