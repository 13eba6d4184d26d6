// Threads that derive keys beside the caller. A piece of key work is split into parts, each run
// exactly once by whichever thread claims it first: one of the helper threads the work was handed
// to, or the caller when it finishes the work. The helper threads are kept parked by the process
// (at most kMaxKeyHelpers), so a batch costs wake-ups, not thread creations.
#pragma once

#include <atomic>
#include <cstdint>

namespace kv {

// Helper threads the process keeps at most: with the caller, 16 threads deriving at once.
inline constexpr uint32_t kMaxKeyHelpers = 15;

class TKeyWork {
 public:
  using TPart = void (*)(void* arg, uint32_t part) noexcept;

  TKeyWork() = default;
  ~TKeyWork();  // Abandon
  TKeyWork(const TKeyWork&) = delete;
  TKeyWork& operator=(const TKeyWork&) = delete;

  // Starts parts 0 .. parts - 1 of part(arg, i) on up to helpers helper threads (no more than one
  // per part) while the caller goes on; with no helper (none asked for, or none to be had) they
  // all run here before Start returns. Work started before must have been finished or abandoned.
  // soon says the caller will hand over more work within a fraction of a millisecond (batches that
  // follow each other closely): the helpers then look for it a moment before they park.
  void Start(TPart part, void* arg, uint32_t parts, uint32_t helpers, bool soon = false) noexcept;
  // Runs here the parts no thread has claimed yet, then waits for those claimed; when it returns
  // every part has run and what they wrote may be read.
  void Finish() noexcept;
  // Drops the parts no thread has claimed yet and waits for those claimed: after a cancelled run,
  // or when what the work makes is no longer wanted.
  void Abandon() noexcept;
  // Whether work was started and is neither finished nor abandoned.
  bool Active() const noexcept { return FActive; }

 private:
  friend class TKeyHelpers;
  void RunParts() noexcept;  // claims and runs parts until none is left
  void Wait() noexcept;      // withdraws the hand-overs no helper took, waits for the others

  TPart FPart = nullptr;
  void* FArg = nullptr;
  uint32_t FParts = 0;
  std::atomic<uint32_t> FNext{0};  // the next part to claim (FParts and beyond: none left)
  uint32_t FHanded = 0;            // hand-overs to helpers not yet ended (under the helpers' lock)
  bool FSoon = false;
  bool FActive = false;
};

// Runs parts 0 .. parts - 1 of part(arg, i) on up to threads threads, the caller one of them, and
// returns when all have run. threads 1 (or parts 1): all on the caller, no thread is woken.
void RunKeyWork(TKeyWork::TPart part, void* arg, uint32_t parts, uint32_t threads) noexcept;

// For tests only: with true, no helper is to be had (as when the system gives no thread): no
// work is handed over, parked threads included.
void SetKeyHelpersUnavailableForTesting(bool unavailable) noexcept;
// For tests only: the helper threads the process has started so far.
uint32_t KeyHelpersStartedForTesting() noexcept;

}  // namespace kv
