// Members prepared ahead of the archive writer: worker threads take the members one after another
// in the archive's order, read, deflate and encrypt each into pieces in memory (each worker with
// its own encryption object, so every member gets its own salt and its key is derived there), and
// the writer takes the pieces over in the same order. Whatever the file sizes, memory stays
// bounded: members in hand ahead of the writer are bounded in count, the pieces waiting for it in
// bytes (per member and in all); the member the writer is at is never held back by later ones,
// and a member no worker has taken yet when the writer reaches it is the writer's own.
//
// The pool stops its workers and waits for them when it is destroyed (also while they work).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pack/member_encoder.h"

namespace kv {
class TEncryption;
}

namespace kv::zipw {

struct Entry;
struct WriterOptions;

// The bounds of a pool.
struct PoolLimits {
  size_t piece = 256 * 1024;            // output handed over in pieces of this size
  uint64_t perMember = 8ull << 20;      // bytes waiting per member (at least one piece)
  uint64_t total = 32ull << 20;         // bytes waiting in all, the writer's member apart
  size_t aheadPerWorker = 128;          // members taken beyond the writer's, per worker
  // While the writer waits for its member's data, it prepares the next member nobody has taken
  // itself when that one is known to be this small (Entry::sizeHint); its output does not wait
  // for room, and a member that turns out more than twice as large is left for the writer's turn.
  uint64_t helpSize = 1 << 20;
};

class MemberPool {
 public:
  // entries and options must outlive the pool. Starts workers threads; their encryption objects
  // are made here one after another (each seeds its salt generator from the clock).
  // writerEncryption: the writer's own (for the members it prepares while it waits), used on the
  // writer's thread only; null without a password.
  MemberPool(const std::vector<Entry>& entries, const WriterOptions& options, int workers,
             TEncryption* writerEncryption, PoolLimits limits = {});
  ~MemberPool();
  MemberPool(const MemberPool&) = delete;
  MemberPool& operator=(const MemberPool&) = delete;

  // The writer's turn for member i (every member once, in order). False: no worker had taken it,
  // the writer writes it itself; true: a worker has it, the calls below give its data.
  bool Claim(size_t i);
  // The size the member's source announced, once it is open. Rethrows the failure to open it.
  uint64_t Announced(size_t i);
  // The method the member's data take (member_encoder.h: Begin), once its worker chose it.
  // Rethrows the failure that ended the member before that.
  int Method(size_t i);
  // True (and the sizes) when the member's data are complete and sound, without waiting.
  bool Complete(size_t i, EncodedSizes& sizes);
  // The next piece of the member's output, waiting for it (and meanwhile preparing later members
  // as helpSize allows); false after the last one. Rethrows the failure that ended the member's
  // data.
  bool NextPiece(size_t i, std::vector<uint8_t>& piece);
  // After the last piece; the member's slot is freed.
  EncodedSizes Sizes(size_t i);
  // The member's 0x9909 payload when its worker made it (names encrypted), else empty; once.
  std::vector<uint8_t> TakeNameBlob(size_t i);

  // Bytes waiting for the writer, the most there ever were (tests).
  uint64_t PeakBuffered() const;

 private:
  struct Slot;
  void Stop();
  void Work(TEncryption* enc);
  void Prepare(size_t i, Slot& s, TEncryption* enc, MemberEncoder& encoder);
  void Push(size_t i, Slot& s, std::vector<uint8_t>&& piece);
  bool CanHelp() const;  // FMutex held
  bool Help();

  const std::vector<Entry>& FEntries;
  const WriterOptions& FOptions;
  const PoolLimits FLimits;
  const size_t FAhead;  // members taken beyond the writer's
  std::vector<std::unique_ptr<TEncryption>> FEncryptions;
  std::vector<std::unique_ptr<Slot>> FSlots;  // a member's from its taking to the writer's end of it
  std::vector<std::vector<uint8_t>> FNameBlobs;
  TEncryption* FWriterEncryption;
  std::unique_ptr<MemberEncoder> FHelpEncoder;  // made when the writer first helps

  mutable std::mutex FMutex;
  std::condition_variable FForWorkers;  // a member to take, room for a piece, stop
  std::condition_variable FForWriter;   // a member opened, a piece, a member's end
  size_t FNext = 0;                     // the first member nobody has taken
  size_t FCurrent = 0;                  // the writer's member
  uint64_t FBuffered = 0;
  uint64_t FPeak = 0;
  std::atomic<bool> FStop{false};     // also read between a worker's reads
  std::vector<std::thread> FThreads;
};

}  // namespace kv::zipw
