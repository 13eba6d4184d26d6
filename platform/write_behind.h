// A writing stage that runs behind its caller: blocks are written to a stream on a thread of its
// own, in the order they were handed over, while the caller makes the next one. A long inflated
// member spends a good part of its time in the file system's writes; here they overlap the
// inflating on a second processor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/stream.h"
#include "platform/thread.h"

namespace kv {

class TWriteBehind {
 public:
  // Called on the stage's thread with each block just before it is written (a checksum of what
  // is written can run there too); after Flush the caller sees what it did.
  using TBlockHook = std::function<void(const uint8_t* data, int32_t count)>;
  // Writes into dest (not owned; nothing else may use it until Flush has returned or this stage
  // is gone) through `blocks` buffers of blockSize bytes (at least 2 are used). The thread starts
  // at once.
  TWriteBehind(TStream& dest, int32_t blockSize, TBlockHook beforeWrite = nullptr, int32_t blocks = 3);
  // Drops the blocks not yet written and waits for the thread.
  ~TWriteBehind();
  TWriteBehind(const TWriteBehind&) = delete;
  TWriteBehind& operator=(const TWriteBehind&) = delete;

  int32_t BlockSize() const { return FBlockSize; }
  // A block to fill with up to BlockSize bytes, waiting until one has been written. Valid until
  // it is handed back with Put.
  uint8_t* Take();
  // Hands back the block from Take with count bytes in it, to be written after those before it.
  // False when an earlier write failed: the first failure is raised here (what the stream threw,
  // again at every later call), or, for a short write, false is returned; nothing is written after
  // a failure.
  bool Put(uint8_t* block, int32_t count);
  // Gives back a block from Take that is not to be written.
  void Drop(uint8_t* block) noexcept;
  // Waits until every block handed over is written. Failures as Put.
  bool Flush();
  // Bytes the stream has taken so far (a short write counts what it took).
  int64_t Written();

 private:
  class TRunner : public TThread {
   public:
    explicit TRunner(TWriteBehind& owner) : TThread(false), FOwner(owner) {}

   protected:
    void Execute() override { FOwner.Drain(); }

   private:
    TWriteBehind& FOwner;
  };
  struct TBlock {
    uint8_t* Data;
    int32_t Count;
  };

  void Drain() noexcept;
  // Call under the lock: raises the first failure, false for a short write.
  bool CheckLocked();

  TStream& FDest;
  const int32_t FBlockSize;
  const TBlockHook FBeforeWrite;
  std::vector<std::unique_ptr<uint8_t[]>> FStorage;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<uint8_t*> FFree;
  std::deque<TBlock> FQueued;
  bool FWriting = false;  // the thread holds a block
  bool FStop = false;
  bool FShort = false;
  std::exception_ptr FFailure;
  int64_t FWritten = 0;
  TThreadPtr<TRunner> FThread;  // last: it is stopped before the rest goes
};

}  // namespace kv
