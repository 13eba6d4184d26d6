// The key helper threads (see key_workers.h).
#include "crypto/key_workers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kv {

namespace {

std::atomic<bool> gUnavailable{false};

// How long a helper that ended a hand-over of work that said more comes soon looks for the next
// one before it parks.
constexpr auto kLinger = std::chrono::microseconds(300);

}  // namespace

// The parked helpers and the hand-overs waiting for one: each entry of the queue asks one helper
// to claim parts of that work. Lives as long as the process (parked threads still wait on it while
// the program ends).
class TKeyHelpers {
 public:
  static TKeyHelpers& Get() {
    static TKeyHelpers* helpers = new TKeyHelpers;
    return *helpers;
  }

  // Hands work over to up to count helpers; returns how many hand-overs were queued (0: no
  // helper to be had, the caller runs every part).
  uint32_t HandOver(TKeyWork& work, uint32_t count) {
    if (gUnavailable.load(std::memory_order_relaxed)) return 0;
    std::lock_guard<std::mutex> lock(fMutex);
    // a thread for every hand-over that no parked helper will take
    while (fParked < fQueue.size() + count && fStarted < kMaxKeyHelpers) {
      if (!StartOne()) break;
    }
    count = std::min(count, fParked > fQueue.size() ? static_cast<uint32_t>(fParked - fQueue.size()) : 0u);
    for (uint32_t i = 0; i < count; ++i) fQueue.push_back(&work);
    fPending.store(!fQueue.empty(), std::memory_order_release);
    work.FHanded += count;
    if (count == 1) {
      fWake.notify_one();
    } else if (count > 1) {
      fWake.notify_all();
    }
    return count;
  }

  // Takes back the hand-overs of work no helper has taken, then waits for the helpers that took one.
  void Withdraw(TKeyWork& work) {
    std::unique_lock<std::mutex> lock(fMutex);
    const auto before = fQueue.size();
    fQueue.erase(std::remove(fQueue.begin(), fQueue.end(), &work), fQueue.end());
    fPending.store(!fQueue.empty(), std::memory_order_release);
    work.FHanded -= static_cast<uint32_t>(before - fQueue.size());
    fEnded.wait(lock, [&] { return work.FHanded == 0; });
  }

  uint32_t Started() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fStarted;
  }

 private:
  // Under fMutex.
  bool StartOne() {
    try {
      std::thread(&TKeyHelpers::Loop, this).detach();
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the work goes to fewer threads
    }
    ++fStarted;
    ++fParked;  // counted parked from the start, so that the next hand-over does not start another
    return true;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(fMutex);
    for (bool linger = false;;) {
      if (fQueue.empty() && linger) {
        // the next batch comes soon (a directory's names): a parked thread is woken on the waker's
        // processor first and moved only later, which would cost what the hand-over saves, so the
        // helper looks for the next hand-over a moment first
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kLinger;
        while (!fPending.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        lock.lock();
      }
      fWake.wait(lock, [this] { return !fQueue.empty(); });
      TKeyWork* work = fQueue.front();
      fQueue.pop_front();
      fPending.store(!fQueue.empty(), std::memory_order_release);
      --fParked;
      lock.unlock();
      work->RunParts();
      linger = work->FSoon;  // (the work may end once its last hand-over has)
      lock.lock();
      ++fParked;
      // the work's creator may go on (and end the work) once its last hand-over has ended
      if (--work->FHanded == 0) fEnded.notify_all();
    }
  }

  std::mutex fMutex;
  std::condition_variable fWake;   // parked helpers
  std::condition_variable fEnded;  // creators waiting for their hand-overs
  std::deque<TKeyWork*> fQueue;
  std::atomic<bool> fPending{false};  // fQueue is not empty (read without the lock while lingering)
  size_t fParked = 0;  // helpers waiting for a hand-over (or about to)
  uint32_t fStarted = 0;
};

TKeyWork::~TKeyWork() { Abandon(); }

void TKeyWork::RunParts() noexcept {
  for (;;) {
    const uint32_t part = FNext.fetch_add(1, std::memory_order_relaxed);
    if (part >= FParts) return;
    FPart(FArg, part);
  }
}

void TKeyWork::Wait() noexcept {
  TKeyHelpers::Get().Withdraw(*this);
  FActive = false;
}

void TKeyWork::Start(TPart part, void* arg, uint32_t parts, uint32_t helpers, bool soon) noexcept {
  FPart = part;
  FSoon = soon;
  FArg = arg;
  FParts = parts;
  FNext.store(0, std::memory_order_relaxed);
  FHanded = 0;
  FActive = true;
  helpers = std::min(helpers, parts);
  if (helpers > 0 && TKeyHelpers::Get().HandOver(*this, helpers) > 0) return;
  RunParts();
  FActive = false;
}

void TKeyWork::Finish() noexcept {
  if (!FActive) return;
  RunParts();
  Wait();
}

void TKeyWork::Abandon() noexcept {
  if (!FActive) return;
  FNext.store(FParts, std::memory_order_relaxed);
  Wait();
}

void RunKeyWork(TKeyWork::TPart part, void* arg, uint32_t parts, uint32_t threads) noexcept {
  TKeyWork work;
  // the caller claims parts as soon as the helpers are woken
  work.Start(part, arg, parts, threads > 1 ? std::min(threads - 1, parts > 0 ? parts - 1 : 0) : 0);
  work.Finish();
}

void SetKeyHelpersUnavailableForTesting(bool unavailable) noexcept {
  gUnavailable.store(unavailable, std::memory_order_relaxed);
}

uint32_t KeyHelpersStartedForTesting() noexcept { return TKeyHelpers::Get().Started(); }

}  // namespace kv
