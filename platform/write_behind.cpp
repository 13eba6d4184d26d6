// The writing stage that runs behind its caller (see write_behind.h).
#include "platform/write_behind.h"

#include <algorithm>
#include <utility>

namespace kv {

TWriteBehind::TWriteBehind(TStream& dest, int32_t blockSize, TBlockHook beforeWrite, int32_t blocks)
    : FDest(dest), FBlockSize(std::max<int32_t>(blockSize, 1)), FBeforeWrite(std::move(beforeWrite)) {
  // With two blocks the caller can fill one while the other is being written.
  const int32_t count = std::max<int32_t>(blocks, 2);
  FStorage.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // Every block is filled before it is written: no need to clear it first.
    FStorage.emplace_back(new uint8_t[static_cast<size_t>(FBlockSize)]);
    FFree.push_back(FStorage.back().get());
  }
  // The thread enters Drain at once, so the blocks must be in place before this.
  FThread = MakeThread<TRunner>(*this);
}

TWriteBehind::~TWriteBehind() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
    // Only waiting blocks are dropped; a write under way runs to its end, and the reset below
    // waits for it.
    FQueued.clear();
  }
  FChanged.notify_all();
  FThread.reset();
}

uint8_t* TWriteBehind::Take() {
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [this] { return !FFree.empty(); });
  uint8_t* block = FFree.back();
  FFree.pop_back();
  return block;
}

bool TWriteBehind::CheckLocked() {
  if (FFailure) std::rethrow_exception(FFailure);
  return !FShort;
}

bool TWriteBehind::Put(uint8_t* block, int32_t count) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // When this returns false the block is already free again, so the caller must not Drop it as
    // well.
    if (!CheckLocked()) {
      FFree.push_back(block);
      return false;
    }
    FQueued.push_back({block, count});
  }
  FChanged.notify_all();
  return true;
}

void TWriteBehind::Drop(uint8_t* block) noexcept {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FFree.push_back(block);
  }
  FChanged.notify_all();
}

bool TWriteBehind::Flush() {
  std::unique_lock<std::mutex> lock(FLock);
  // An empty queue is not enough: Drain takes a block off the queue before writing it, and
  // FWriting covers that gap.
  FChanged.wait(lock, [this] { return (FQueued.empty() && !FWriting) || FFailure || FShort; });
  return CheckLocked();
}

int64_t TWriteBehind::Written() {
  std::lock_guard<std::mutex> lock(FLock);
  return FWritten;
}

void TWriteBehind::Drain() noexcept {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FStop || !FQueued.empty(); });
    if (FStop) return;
    const TBlock block = FQueued.front();
    FQueued.pop_front();
    FWriting = true;
    // The write runs unlocked so that Take and Put can go on meanwhile; the block is in neither
    // list, so no other caller can be given it.
    lock.unlock();
    int32_t written = 0;
    std::exception_ptr failure;
    try {
      if (FBeforeWrite) FBeforeWrite(block.Data, block.Count);
      written = FDest.Write(block.Data, block.Count);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    FWriting = false;
    // Keeps the total within what was handed over: for a block of 500, a result of -1 adds 0 and
    // 700 adds 500.
    FWritten += std::clamp(written, 0, block.Count);
    FFree.push_back(block.Data);
    if (failure || written < block.Count) {
      if (failure) FFailure = failure;
      else FShort = true;
      // Nothing is written after a failure: what waits is dropped.
      for (const TBlock& b : FQueued) FFree.push_back(b.Data);
      FQueued.clear();
    }
    // Take, Flush and Drain wait on this one variable for different conditions, so all of them are
    // woken.
    FChanged.notify_all();
  }
}

}  // namespace kv
