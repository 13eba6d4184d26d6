#include "workers/decrypting_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/thread.h"

namespace kv {

// Blocks of the body read and decrypted on a thread of its own, handed to the reader in order.
// Three blocks at most are in hand: one being read, one waiting, one with the reader.
class TDecryptAhead {
 public:
  TDecryptAhead(TStream& source, TEncryption& decryptor, int64_t length, int32_t blockSize)
      : FSource(source), FDecryptor(decryptor), FLength(length), FBlockSize(blockSize) {
    for (int i = 0; i < kBlocks; ++i) FFree.emplace_back(static_cast<size_t>(blockSize));
    FThread = MakeThread<TRunner>(*this);
  }
  ~TDecryptAhead() { Stop(); }
  TDecryptAhead(const TDecryptAhead&) = delete;
  TDecryptAhead& operator=(const TDecryptAhead&) = delete;

  // The next decrypted block; false when there is none (the body ended, or a read failed).
  bool Take(std::vector<uint8_t>& block, int32_t& length) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return !FFilled.empty() || FEnded; });
    if (FFilled.empty()) return false;
    block = std::move(FFilled.front().first);
    length = FFilled.front().second;
    FFilled.pop_front();
    return true;
  }
  // A block the reader has copied out, to be filled again.
  void Give(std::vector<uint8_t>&& block) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FFree.push_back(std::move(block));
    }
    FChanged.notify_all();
  }
  // Ends the reading (after the block in hand) and waits for the thread; the source and the
  // decryptor are the caller's again afterwards.
  void Stop() {
    if (!FThread) return;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FStop = true;
      FChanged.notify_all();
      FChanged.wait(lock, [this] { return FEnded; });
    }
    FThread.reset();
  }

 private:
  static constexpr int kBlocks = 3;

  class TRunner : public TThread {
   public:
    explicit TRunner(TDecryptAhead& owner) : TThread(false), FOwner(owner) {}

   protected:
    void Execute() override { FOwner.Produce(); }

   private:
    TDecryptAhead& FOwner;
  };

  void Produce() noexcept {
    try {
      int64_t done = 0;
      while (done < FLength) {
        std::vector<uint8_t> block;
        {
          std::unique_lock<std::mutex> lock(FLock);
          FChanged.wait(lock, [this] { return FStop || !FFree.empty(); });
          if (FStop) break;
          block = std::move(FFree.back());
          FFree.pop_back();
        }
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(FBlockSize, FLength - done));
        int32_t got = 0;
        try {
          got = FSource.Read(block.data(), want);
        } catch (...) {
          got = -1;
        }
        if (got <= 0) break;  // the body ended before its declared length, or the read failed
        FDecryptor.DecryptBlock(block.data(), static_cast<uint32_t>(got));
        done += got;
        {
          std::lock_guard<std::mutex> lock(FLock);
          FFilled.emplace_back(std::move(block), got);
        }
        FChanged.notify_all();
      }
    } catch (...) {
      // out of memory: the reader sees the body end here, as after a failed read
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      FEnded = true;
    }
    FChanged.notify_all();
  }

  TStream& FSource;
  TEncryption& FDecryptor;
  const int64_t FLength;
  const int32_t FBlockSize;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::pair<std::vector<uint8_t>, int32_t>> FFilled;
  std::vector<std::vector<uint8_t>> FFree;
  bool FStop = false;
  bool FEnded = false;
  TThreadPtr<TRunner> FThread;
};

TDecryptingReader::TDecryptingReader(TStream& source, TEncryption& decryptor, int64_t bodyLength, int32_t blockSize,
                                     int64_t aheadFrom)
    : FSource(source),
      FDecryptor(decryptor),
      FLength(bodyLength < 0 ? 0 : bodyLength),
      FBlockSize(std::max<int32_t>(blockSize, 4096)) {
  // The tail kept for giving back and the block read after it are parts of the body: a small
  // member needs no more room than its body (and the buffer is not cleared for nothing).
  FBuf.resize(static_cast<size_t>(std::min<int64_t>(FLength, static_cast<int64_t>(kGiveBack) + FBlockSize)));
  if (aheadFrom > 0 && FLength >= aheadFrom && ProcessorCount() > 1) {
    try {
      FAhead = std::make_unique<TDecryptAhead>(FSource, FDecryptor, FLength, FBlockSize);
    } catch (...) {
      FAhead.reset();  // no thread or no memory for it: the body is decrypted as it is read
    }
  }
}

TDecryptingReader::~TDecryptingReader() { StopAhead(); }

void TDecryptingReader::StopAhead() {
  if (!FAhead) return;
  FAhead->Stop();
  FAhead.reset();
}

bool TDecryptingReader::Refill() {
  if (FDone >= FLength || FFailed) return false;
  // Keep the tail of what was delivered, so that a reader can give some of it back.
  const int32_t keep = std::min(FBufLen, kGiveBack);
  if (keep > 0 && FBufLen > keep) std::memmove(FBuf.data(), FBuf.data() + FBufLen - keep, static_cast<size_t>(keep));
  FBufStart += FBufLen - keep;
  FCursor -= FBufLen - keep;
  FBufLen = keep;
  if (FAhead) {
    std::vector<uint8_t> block;
    int32_t got = 0;
    if (!FAhead->Take(block, got)) {
      FFailed = true;  // the body ended before its declared length, or a read failed
      return false;
    }
    std::memcpy(FBuf.data() + FBufLen, block.data(), static_cast<size_t>(got));
    FAhead->Give(std::move(block));
    FBufLen += got;
    FDone += got;
    return true;
  }
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(FBlockSize, FLength - FDone));
  int32_t got = 0;
  try {
    got = FSource.Read(FBuf.data() + FBufLen, want);
  } catch (...) {
    got = -1;
  }
  if (got <= 0) {
    FFailed = true;  // the body ended before its declared length, or the read failed
    return false;
  }
  FDecryptor.DecryptBlock(FBuf.data() + FBufLen, static_cast<uint32_t>(got));
  FBufLen += got;
  FDone += got;
  return true;
}

int32_t TDecryptingReader::Read(void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count) {
    if (FCursor >= FBufLen && !Refill()) break;
    const int32_t n = std::min(count - total, FBufLen - FCursor);
    std::memcpy(out + total, FBuf.data() + FCursor, static_cast<size_t>(n));
    FCursor += n;
    total += n;
  }
  return total;
}

int32_t TDecryptingReader::Write(const void*, int32_t) { return 0; }

int64_t TDecryptingReader::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t position = FBufStart + FCursor;
  int64_t target = position;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent: target = position + offset; break;
    case TSeekOrigin::soEnd: target = FLength + offset; break;
  }
  // Only within the bytes at hand: the body is decrypted once, front to back.
  if (target >= FBufStart && target <= FBufStart + FBufLen) FCursor = static_cast<int32_t>(target - FBufStart);
  return FBufStart + FCursor;
}

bool TDecryptingReader::Finish() {
  while (!FFailed && FDone < FLength) {
    FBufLen = 0;
    FCursor = 0;
    FBufStart = FDone;
    if (!Refill()) break;
  }
  FCursor = FBufLen;
  StopAhead();  // the source and the decryptor are this thread's again
  if (FFailed) return false;
  return FDecryptor.ReadTrailer(FSource);
}

}  // namespace kv
