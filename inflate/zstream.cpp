#include "inflate/zstream.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "inflate/inflate_engine.h"

namespace kv {

namespace {

const char16_t kInvalidOperation[] = u"Invalid ZStream operation!";

constexpr bool kHaveIsal =
#ifdef KAVREK_HAVE_ISAL
    true;
#else
    false;
#endif

// 0: not chosen yet; otherwise 1 + the TInflateBackEnd value.
std::atomic<int> gBackEnd{0};

TInflateBackEnd InitialBackEnd() noexcept {
  // Read once: the choice holds for the whole run.
  const char* env = std::getenv("KAVREK_INFLATE");
  if (env != nullptr && std::strcmp(env, "zlib") == 0) return TInflateBackEnd::ibZlib;
  return kHaveIsal ? TInflateBackEnd::ibIsal : TInflateBackEnd::ibZlib;
}

std::unique_ptr<TInflateEngine> MakeEngine(int32_t windowBits) {
#ifdef KAVREK_HAVE_ISAL
  if (windowBits == -15 && InflateBackEnd() == TInflateBackEnd::ibIsal) return MakeIsalInflateEngine();
#endif
  return MakeZlibInflateEngine(windowBits);
}

}  // namespace

bool InflateBackEndAvailable(TInflateBackEnd backEnd) noexcept {
  return backEnd == TInflateBackEnd::ibZlib || kHaveIsal;
}

TInflateBackEnd InflateBackEnd() noexcept {
  int v = gBackEnd.load(std::memory_order_relaxed);
  if (v == 0) {
    const int chosen = 1 + static_cast<int>(InitialBackEnd());
    // A concurrent first use computes the same value; a test override already stored wins.
    v = gBackEnd.compare_exchange_strong(v, chosen, std::memory_order_relaxed) ? chosen : v;
  }
  return static_cast<TInflateBackEnd>(v - 1);
}

void SetInflateBackEndForTesting(TInflateBackEnd backEnd) noexcept {
  if (!InflateBackEndAvailable(backEnd)) backEnd = TInflateBackEnd::ibZlib;
  gBackEnd.store(1 + static_cast<int>(backEnd), std::memory_order_relaxed);
}

TCustomZStream::TCustomZStream(TStream& source)
    : FStream(source), FBuffer(TZDecompressionStream::kBufferSize) {
  FStreamStartPos = FStream.Position();
  FStreamPos = FStreamStartPos;
}

TCustomZStream::~TCustomZStream() = default;

TZDecompressionStream::TZDecompressionStream(TStream& source, int64_t ALength, int32_t WindowBits)
    : TCustomZStream(source) {
  SLength = ALength > 0 ? ALength : FStream.Size();
  FInflater = MakeEngine(WindowBits);
  FInflater->SetInput(FBuffer.data(), 0);
}

TZDecompressionStream::~TZDecompressionStream() = default;

int32_t TZDecompressionStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (FStream.Position() != FStreamPos) FStream.SetPosition(FStreamPos);
  if (FEnded) return 0;

  TInflateEngine& inflater = *FInflater;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t avail = static_cast<uint32_t>(count);
  while (avail > 0) {
    bool refilled = false;
    if (inflater.AvailIn() == 0) {
      const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(SLength, 0, kBufferSize));
      SLength -= n;  // the amount asked for, whatever arrives
      const int32_t got = n > 0 ? std::max(FStream.Read(FBuffer.data(), n), 0) : 0;
      if (got > 0) {
        inflater.SetInput(FBuffer.data(), static_cast<uint32_t>(got));
        FStreamPos = FStream.Position();
        refilled = true;
        if (FOnProgress) FOnProgress(*this);
      }
    }
    // Without new input the inflater may still hold output of input it took earlier (a long
    // match that did not fit the last buffer), and a piece of input may give no output at all
    // (empty blocks): the end is reached only when neither new input nor progress came.
    const uint32_t availBefore = avail;
    const uint32_t inBefore = inflater.AvailIn();
    if (inflater.Inflate(out, avail)) {
      FEnded = true;
      break;
    }
    if (!refilled && avail == availBefore && inflater.AvailIn() == inBefore) break;
  }

  if (FEnded) {
    // Give back what was read ahead: the source must stand just behind the deflate data.
    const uint32_t unused = inflater.Unused();
    if (unused > 0) {
      FStream.Seek(-static_cast<int64_t>(unused), TSeekOrigin::soCurrent);
      FStreamPos = FStream.Position();
    }
  }
  const int32_t produced = count - static_cast<int32_t>(avail);
  FOutTotal += produced;
  return produced;
}

int32_t TZDecompressionStream::Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    throw EZDecompressionError(kInvalidOperation);
  return Read(Buffer.data() + Offset, Count);
}

int32_t TZDecompressionStream::Write(const void*, int32_t) { throw EZDecompressionError(kInvalidOperation); }

int32_t TZDecompressionStream::Write(const std::vector<uint8_t>&, int32_t, int32_t) {
  throw EZDecompressionError(kInvalidOperation);
}

int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return FOutTotal;
  throw EZDecompressionError(kInvalidOperation);
}

int64_t TZDecompressionStream::Size() { throw EZDecompressionError(kInvalidOperation); }

}  // namespace kv
