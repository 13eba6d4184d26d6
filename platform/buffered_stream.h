// A reading stage that buffers another stream: an archive is read in many small pieces (a
// directory entry, a local header, a salt, a small member's data) that mostly follow each other,
// and one read of the stream below per piece would cost more than the pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/stream.h"

namespace kv {

// Reads through the stream below (not owned) in blocks of kBlockSize, filled with its ReadSome;
// reads of a block's size or more go straight to it. Seeks only move this stage's position, so a
// seek back into bytes read before costs nothing. With a read limit set, no read delivers a byte
// at or past it (the block in hand may hold more: that is read ahead, never delivered). Nothing
// else may move the stream below while this stage reads it, unless Discard follows.
class TBufferedStream : public TStream {
 public:
  static constexpr int32_t kBlockSize = 64 * 1024;

  explicit TBufferedStream(TStream& inner);
  int32_t Read(void* buffer, int32_t count) override;
  // Writes through to the stream below at this stage's position (what was buffered is dropped).
  int32_t Write(const void* buffer, int32_t count) override;
  // A position before the start fails as the stream below fails it; the position stays.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FInner.Size(); }
  void SetSize(int64_t newSize) override;

  // The position at which reads end, -1 for none.
  void SetLimit(int64_t end) { FLimit = end; }
  int64_t Limit() const { return FLimit; }
  // Forgets the buffered bytes and where the stream below stands (it was moved, or its content
  // changed); the position stays.
  void Discard();
  // The stream below was placed at position by its owner, in a way a seek to that number may not
  // give (at a place where two of its files meet, the later one); this stage stands there as well
  // and reads on from there. The buffered bytes stay.
  void Placed(int64_t position);

  // A block of bytes read from the stream below, [Start, Start + Length): handed on from one
  // stage to the next over the same bytes (a reader's members, one after the other), so that
  // small pieces that follow each other cost one read of the stream below between them.
  struct TBlock {
    std::unique_ptr<uint8_t[]> Bytes;
    int64_t Start = 0;
    int32_t Length = 0;
  };
  // The block in hand, when the stream below stands right behind it (it was the last read there)
  // or it is the block given and nothing was read below since; else an empty one. The stage keeps
  // no block.
  TBlock TakeBlock();
  // block becomes the block in hand; the position stays, and so does where the stream below
  // stands.
  void GiveBlock(TBlock block);

 private:
  // Moves the stream below to FPos when it stands elsewhere; false when it cannot.
  bool SyncInner();
  TStream& FInner;
  std::unique_ptr<uint8_t[]> FBuffer;  // bytes [FBufStart, FBufStart + FBufLength) of the stream below
  int64_t FBufStart = 0;
  int32_t FBufLength = 0;
  int64_t FPos = 0;        // this stage's position
  int64_t FInnerPos = -1;  // the position of the stream below (-1: not known)
  int64_t FLimit = -1;
  bool FGiven = false;  // the block in hand was given (GiveBlock), nothing read below since
};

}  // namespace kv
