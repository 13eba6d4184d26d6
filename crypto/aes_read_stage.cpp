// The WinZip AES reading stage (see aes_read_stage.h).
#include "crypto/aes_read_stage.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/thread.h"

namespace kv {

namespace {

// One read of count bytes; false when fewer came or the source threw.
bool ReadWhole(TStream& source, uint8_t* buffer, int32_t count) noexcept {
  try {
    return source.Read(buffer, count) == count;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Blocks of the body read and decrypted on a thread of its own, handed to the stage in order.
// Three blocks at most are in hand: one being read, one waiting, one with the stage.
class TAesReadAhead {
 public:
  TAesReadAhead(TStream& source, TFCryptContext& cipher, int64_t length, int32_t blockSize)
      : FSource(source), FCipher(cipher), FLength(length), FBlockSize(blockSize) {
    for (int i = 0; i < kBlocks; ++i) FFree.emplace_back(static_cast<size_t>(blockSize));
    FThread = MakeThread<TRunner>(*this);
  }
  ~TAesReadAhead() { Stop(); }
  TAesReadAhead(const TAesReadAhead&) = delete;
  TAesReadAhead& operator=(const TAesReadAhead&) = delete;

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
  // A block the stage has copied out, to be filled again.
  void Give(std::vector<uint8_t>&& block) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FFree.push_back(std::move(block));
    }
    FChanged.notify_all();
  }
  // Ends the reading (after the block in hand) and waits for the thread; the source and the
  // cipher context are the caller's again afterwards.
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
    explicit TRunner(TAesReadAhead& owner) : TThread(false), FOwner(owner) {}

   protected:
    void Execute() override { FOwner.Produce(); }

   private:
    TAesReadAhead& FOwner;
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
        FCryptDecrypt(block.data(), static_cast<uint32_t>(got), FCipher);
        done += got;
        {
          std::lock_guard<std::mutex> lock(FLock);
          FFilled.emplace_back(std::move(block), got);
        }
        FChanged.notify_all();
      }
    } catch (...) {
      // out of memory: the stage sees the body end here, as after a failed read
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      FEnded = true;
    }
    FChanged.notify_all();
  }

  TStream& FSource;
  TFCryptContext& FCipher;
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

TAesReadStage::TAesReadStage(TStream& source, int64_t length, int32_t mode, const TAesKeySource& keys,
                             const TOptions& options)
    : FSource(source),
      FStreamLength(length),
      FMode(mode),
      FKeys(keys),
      FOptions(options),
      FBlockSize(std::max<int32_t>(options.BlockSize, 1)) {}

TAesReadStage::~TAesReadStage() {
  StopAhead();
  SecureWipe(&FCipher, sizeof FCipher);
}

void TAesReadStage::Note(TAesCheckFailure failure) noexcept {
  FCheckFailure = failure;
  if (FOptions.NoteFailure != nullptr) FOptions.NoteFailure->store(failure, std::memory_order_relaxed);
}

void TAesReadStage::Report(int64_t count) {
  if (FOptions.Progress != nullptr && *FOptions.Progress)
    (*FOptions.Progress)(TFileAction::acDecrypt, count, FOptions.SpeedLimit);
}

bool TAesReadStage::Open() noexcept {
  Note(TAesCheckFailure::cfNone);
  if (!AesValidMode(FMode)) return false;
  const int32_t header = AesHeaderSize(FMode);
  // Too short to hold header and code: nothing to decrypt, nothing read.
  if (FStreamLength < static_cast<int64_t>(header) + static_cast<int64_t>(kFCryptMacLength)) return false;
  uint8_t salt[kFCryptMaxSaltLength];
  if (!ReadWhole(FSource, salt, static_cast<int32_t>(FCryptSaltLength(FMode)))) return false;
  uint8_t material[kFCryptMaxMaterialLength];
  uint8_t expected[kFCryptVerifierLength];
  SecureWipe(&FCipher, sizeof FCipher);
  FKeys.Material(salt, FMode, material);
  FCryptInitFromMaterial(FMode, material, expected, FCipher);
  SecureWipe(material, sizeof material);
  uint8_t stored[kFCryptVerifierLength];
  if (!ReadWhole(FSource, stored, static_cast<int32_t>(kFCryptVerifierLength))) return false;
  if (stored[0] != expected[0] || stored[1] != expected[1]) {
    Note(TAesCheckFailure::cfPasswordCheck);
    return false;
  }
  FLength = FStreamLength - header - static_cast<int64_t>(kFCryptMacLength);
  try {
    // The tail kept for giving back and the block read after it are parts of the body: a small
    // stream needs no more room than its body (and the buffer is not cleared for nothing).
    FBuf.resize(static_cast<size_t>(std::min<int64_t>(FLength, static_cast<int64_t>(kGiveBack) + FBlockSize)));
  } catch (...) {
    return false;
  }
  if (FOptions.AheadFrom > 0 && FLength >= FOptions.AheadFrom && ProcessorCount() > 1) {
    try {
      FAhead = std::make_unique<TAesReadAhead>(FSource, FCipher, FLength, FBlockSize);
    } catch (...) {
      FAhead.reset();  // no thread or no memory for it: the body is decrypted as it is read
    }
  }
  FOpened = true;
  return true;
}

void TAesReadStage::StopAhead() noexcept {
  if (!FAhead) return;
  FAhead->Stop();
  FAhead.reset();
}

bool TAesReadStage::Refill() {
  if (!FOpened || FDone >= FLength || FFailed) return false;
  // Keep the tail of what was delivered, so that a reader can give some of it back.
  const int32_t keep = std::min(FBufLen, kGiveBack);
  if (keep > 0 && FBufLen > keep) std::memmove(FBuf.data(), FBuf.data() + FBufLen - keep, static_cast<size_t>(keep));
  FBufStart += FBufLen - keep;
  FCursor -= FBufLen - keep;
  FBufLen = keep;
  int32_t got = 0;
  if (FAhead) {
    std::vector<uint8_t> block;
    if (FAhead->Take(block, got)) {
      std::memcpy(FBuf.data() + FBufLen, block.data(), static_cast<size_t>(got));
      FAhead->Give(std::move(block));
    }
  } else {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(FBlockSize, FLength - FDone));
    try {
      got = FSource.Read(FBuf.data() + FBufLen, want);
    } catch (...) {
      got = -1;
    }
    if (got > 0) FCryptDecrypt(FBuf.data() + FBufLen, static_cast<uint32_t>(got), FCipher);
  }
  if (got <= 0) {
    FFailed = true;  // the body ended before its declared length, or a read failed
    return false;
  }
  FBufLen += got;
  FDone += got;
  Report(FDone);
  return true;
}

int32_t TAesReadStage::Read(void* buffer, int32_t count) {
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

int32_t TAesReadStage::Write(const void*, int32_t) { return 0; }

int64_t TAesReadStage::Seek(int64_t offset, TSeekOrigin origin) {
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

bool TAesReadStage::Finish() noexcept {
  bool authentic = false;
  try {
    while (!FFailed && FDone < FLength) {
      FBufLen = 0;
      FCursor = 0;
      FBufStart = FDone;
      if (!Refill()) break;
    }
    FCursor = FBufLen;
    StopAhead();  // the source and the cipher context are this thread's again
    if (FOpened && !FFailed) {
      if (FLength == 0) Report(0);  // an empty body still makes one report
      uint8_t stored[kFCryptMacLength];
      // A truncated code must not pass by matching what was never read.
      if (ReadWhole(FSource, stored, static_cast<int32_t>(kFCryptMacLength))) {
        authentic = AesCodeMatches(FCipher, stored);
        if (!authentic) Note(TAesCheckFailure::cfAuthentication);
      }
    }
  } catch (...) {
    authentic = false;  // the progress handler stopped the work
  }
  StopAhead();
  SecureWipe(&FCipher, sizeof FCipher);  // the stream is finished: its keys go
  FOpened = false;
  return authentic;
}

bool TAesReadStage::CopyTo(TStream* dest, uint8_t* buffer, uint32_t size) noexcept {
  const int32_t piece = static_cast<int32_t>(std::clamp<uint32_t>(size, 1, 1u << 30));
  try {
    for (;;) {
      const int32_t n = Read(buffer, piece);
      if (n > 0 && dest != nullptr && dest->Write(buffer, n) != n) break;
      if (n < piece) return !FFailed && Finish();
    }
  } catch (...) {
    // the destination or the progress handler: the stream is not read to its end
  }
  StopAhead();
  SecureWipe(&FCipher, sizeof FCipher);
  FOpened = false;
  return false;
}

}  // namespace kv
