#include "platform/buffered_stream.h"

#include <algorithm>
#include <cstring>

namespace kv {

TBufferedStream::TBufferedStream(TStream& inner) : FInner(inner) {}

void TBufferedStream::Discard() {
  FBufLength = 0;
  FGiven = false;
  FInnerPos = -1;
}

void TBufferedStream::Placed(int64_t position) {
  FPos = position;
  FInnerPos = position;
}

TBufferedStream::TBlock TBufferedStream::TakeBlock() {
  TBlock block;
  if (FBuffer && FBufLength > 0 && (FGiven || FInnerPos == FBufStart + FBufLength)) {
    block.Bytes = std::move(FBuffer);
    block.Start = FBufStart;
    block.Length = FBufLength;
  }
  FBuffer.reset();
  FBufLength = 0;
  FGiven = false;
  return block;
}

void TBufferedStream::GiveBlock(TBlock block) {
  if (!block.Bytes || block.Length <= 0) return;
  FBuffer = std::move(block.Bytes);
  FBufStart = block.Start;
  FBufLength = block.Length;
  FGiven = true;
}

bool TBufferedStream::SyncInner() {
  if (FInnerPos == FPos) return true;
  if (FInner.Seek(FPos, TSeekOrigin::soBeginning) != FPos) {
    FInnerPos = -1;
    return false;
  }
  FInnerPos = FPos;
  return true;
}

int32_t TBufferedStream::Read(void* buffer, int32_t count) {
  if (FLimit >= 0) count = static_cast<int32_t>(std::clamp<int64_t>(FLimit - FPos, 0, count));
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // what the buffer holds of the wanted bytes
    if (FPos >= FBufStart && FPos < FBufStart + FBufLength) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, FBufStart + FBufLength - FPos));
      std::memcpy(out + done, FBuffer.get() + (FPos - FBufStart), static_cast<size_t>(n));
      FPos += n;
      done += n;
      continue;
    }
    if (!SyncInner()) break;
    const int32_t wanted = count - done;
    if (wanted >= kBlockSize) {
      // a large piece: straight into the caller's memory
      // (at an end or a failure the stream below stands behind what it gave: the next read asks
      // it again there)
      FGiven = false;
      const int32_t n = std::max(FInner.Read(out + done, wanted), 0);
      FPos += n;
      FInnerPos = FPos;
      done += n;
      if (n < wanted) break;
      continue;
    }
    // made when first needed and never cleared: every byte used was read in first (a member's
    // stream makes one, and thousands of small members follow each other)
    if (!FBuffer) FBuffer.reset(new uint8_t[kBlockSize]);
    FBufLength = 0;
    FGiven = false;
    const int32_t got = FInner.ReadSome(FBuffer.get(), kBlockSize);
    if (got <= 0) break;
    FBufStart = FPos;
    FBufLength = got;
    FInnerPos = FPos + got;
  }
  return done;
}

int32_t TBufferedStream::Write(const void* buffer, int32_t count) {
  FBufLength = 0;
  FGiven = false;
  if (!SyncInner()) return 0;
  const int32_t n = FInner.Write(buffer, count);
  FPos += std::max(n, 0);
  FInnerPos = FPos;
  return n;
}

int64_t TBufferedStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target = FPos + offset;
  if (origin == TSeekOrigin::soEnd) {
    const int64_t size = FInner.Size();
    if (size < 0) return size;
    target = size + offset;
  }
  if (target < 0) {
    // refused as the stream below refuses it, with its error
    FInnerPos = -1;
    return FInner.Seek(target, TSeekOrigin::soBeginning);
  }
  FPos = target;
  return FPos;
}

void TBufferedStream::SetSize(int64_t newSize) {
  Discard();
  FInner.SetSize(newSize);
}

}  // namespace kv
