// Members prepared ahead of the archive writer (see member_pool.h).
#include "pack/member_pool.h"

#include <algorithm>
#include <deque>
#include <new>
#include <system_error>

#include "crypto/encryption.h"
#include "pack/zip_writer.h"
#include "zipformat/codec.h"

namespace kv::zipw {

struct MemberPool::Slot {
  bool opened = false;  // Announced is known
  bool done = false;    // no more pieces: sizes final, or error set
  bool failedToOpen = false;
  bool helped = false;     // prepared by the writer while it waited
  bool abandoned = false;  // helped, and larger than it said: left for the writer's turn
  uint64_t announced = 0;
  int method = -1;  // the method its data take, once chosen
  std::deque<std::vector<uint8_t>> pieces;
  uint64_t buffered = 0;
  EncodedSizes sizes;
  std::exception_ptr error;
};

namespace {

// Ends a worker's member when the pool stops.
struct Stopped {};
// Ends a member the writer prepared while it waited that turned out larger than announced.
struct Abandoned {};

// A source that gives up between two reads once the pool stops.
class Stoppable : public EntryReader {
 public:
  Stoppable(EntryReader& inner, const std::atomic<bool>& stop) : FInner(inner), FStop(stop) {}
  uint64_t Size() const override { return FInner.Size(); }
  bool SizeIsExact() const override { return FInner.SizeIsExact(); }
  size_t Read(uint8_t* p, size_t n) override {
    if (FStop.load(std::memory_order_relaxed)) throw Stopped{};
    return FInner.Read(p, n);
  }

 private:
  EntryReader& FInner;
  const std::atomic<bool>& FStop;
};

}  // namespace

MemberPool::MemberPool(const std::vector<Entry>& entries, const WriterOptions& options, int workers,
                       TEncryption* writerEncryption, PoolLimits limits)
    : FEntries(entries),
      FOptions(options),
      FLimits(limits),
      FAhead(limits.aheadPerWorker * static_cast<size_t>(std::max(workers, 1))),
      FSlots(entries.size()),
      FNameBlobs(entries.size()),
      FWriterEncryption(writerEncryption) {
  // One after another on this thread: every generator seeds from a later reading of the clock.
  if (!options.password.empty()) {
    for (int w = 0; w < workers; ++w)
      FEncryptions.push_back(std::make_unique<TEncryption>(options.password, options.keyMode, 1 << 16));
  }
  FThreads.reserve(static_cast<size_t>(std::max(workers, 0)));
  for (int w = 0; w < workers; ++w) {
    // A system that gives no more threads (a 32-bit process asked for many) gets the work done by
    // those it gave, the writer's own at least.
    try {
      FThreads.emplace_back(&MemberPool::Work, this, FEncryptions.empty() ? nullptr : FEncryptions[w].get());
    } catch (const std::system_error&) {
      break;
    }
  }
}

MemberPool::~MemberPool() { Stop(); }

void MemberPool::Stop() {
  {
    std::lock_guard<std::mutex> l(FMutex);
    FStop = true;
  }
  FForWorkers.notify_all();
  for (std::thread& t : FThreads) {
    if (t.joinable()) t.join();
  }
  FThreads.clear();
}

void MemberPool::Work(TEncryption* enc) {
  std::unique_ptr<MemberEncoder> buffers;
  try {
    buffers = std::make_unique<MemberEncoder>(FLimits.piece);
  } catch (const std::bad_alloc&) {
    return;  // as for a thread the system did not give: the others do the work
  }
  MemberEncoder& encoder = *buffers;
  for (;;) {
    size_t i;
    Slot* s;
    {
      std::unique_lock<std::mutex> l(FMutex);
      FForWorkers.wait(l, [&] { return FStop || FNext >= FSlots.size() || FNext <= FCurrent + FAhead; });
      if (FStop || FNext >= FSlots.size()) return;
      i = FNext++;
      FSlots[i] = std::make_unique<Slot>();
      s = FSlots[i].get();
    }
    Prepare(i, *s, enc, encoder);
    if (FStop) return;
  }
}

void MemberPool::Prepare(size_t i, Slot& s, TEncryption* enc, MemberEncoder& encoder) {
  try {
    const Entry& m = FEntries[i];
    const MemberCoding c = CodingOf(m, FOptions, enc != nullptr);
    std::unique_ptr<EntryReader> opened = m.open();
    {
      std::lock_guard<std::mutex> l(FMutex);
      s.announced = opened->Size();
      s.opened = true;
    }
    FForWriter.notify_all();
    Stoppable src(*opened, FStop);
    const int method = encoder.Begin(src, c.method, FOptions.level, FOptions.storeUnshrunk);
    {
      std::lock_guard<std::mutex> l(FMutex);
      s.method = method;
    }
    FForWriter.notify_all();
    std::vector<uint8_t> piece;
    const EncodedSizes sizes = encoder.Finish(c.encrypted ? enc : nullptr, [&](uint8_t* p, size_t n, Piece) {
      piece.insert(piece.end(), p, p + n);
      if (piece.size() >= FLimits.piece) {
        Push(i, s, std::move(piece));
        piece = {};
      }
    });
    opened.reset();  // the file is closed before the writer learns that the member is complete
    if (!piece.empty()) Push(i, s, std::move(piece));
    std::vector<uint8_t> blob;
    if (FOptions.encryptNames && enc) {
      TMemoryStream plain, out;
      plain.Data() = EncodeNamePlaintext(m.name);
      if (!enc->EncryptStream(plain, out, false)) throw ZipWriteError("cannot encrypt a name");
      blob = std::move(out.Data());
    }
    {
      std::lock_guard<std::mutex> l(FMutex);
      FNameBlobs[i] = std::move(blob);
      s.sizes = sizes;
      s.done = true;
    }
  } catch (const Stopped&) {
    return;
  } catch (const Abandoned&) {
    std::lock_guard<std::mutex> l(FMutex);
    FBuffered -= s.buffered;
    s.pieces.clear();
    s.buffered = 0;
    s.abandoned = true;
    return;
  } catch (...) {
    std::lock_guard<std::mutex> l(FMutex);
    s.error = std::current_exception();
    s.failedToOpen = !s.opened;
    s.opened = true;
    s.done = true;
  }
  FForWriter.notify_all();
}

void MemberPool::Push(size_t i, Slot& s, std::vector<uint8_t>&& piece) {
  const uint64_t n = piece.size();
  {
    std::unique_lock<std::mutex> l(FMutex);
    if (s.helped && s.buffered + n > 2 * FLimits.helpSize + FLimits.piece) throw Abandoned{};
    // The writer's member waits only for the writer: it must never wait for later ones.
    FForWorkers.wait(l, [&] {
      return FStop || s.helped || ((s.buffered == 0 || s.buffered + n <= FLimits.perMember) &&
                       (i == FCurrent || FBuffered + n <= FLimits.total));
    });
    if (FStop) throw Stopped{};
    s.pieces.push_back(std::move(piece));
    s.buffered += n;
    FBuffered += n;
    FPeak = std::max(FPeak, FBuffered);
  }
  FForWriter.notify_all();
}

bool MemberPool::Claim(size_t i) {
  bool taken;
  {
    std::lock_guard<std::mutex> l(FMutex);
    FCurrent = i;
    taken = FNext > i;
    if (!taken) FNext = i + 1;
    if (taken && FSlots[i]->abandoned) {
      FSlots[i].reset();
      taken = false;
    }
  }
  FForWorkers.notify_all();
  return taken;
}

uint64_t MemberPool::Announced(size_t i) {
  std::unique_lock<std::mutex> l(FMutex);
  Slot& s = *FSlots[i];
  FForWriter.wait(l, [&] { return s.opened; });
  if (s.failedToOpen) std::rethrow_exception(s.error);
  return s.announced;
}

int MemberPool::Method(size_t i) {
  for (;;) {
    std::unique_lock<std::mutex> l(FMutex);
    Slot& s = *FSlots[i];
    FForWriter.wait(l, [&] { return s.method >= 0 || s.done || CanHelp(); });
    if (s.method >= 0) return s.method;
    if (s.done) std::rethrow_exception(s.error);
    l.unlock();
    Help();
  }
}

bool MemberPool::Complete(size_t i, EncodedSizes& sizes) {
  std::lock_guard<std::mutex> l(FMutex);
  const Slot& s = *FSlots[i];
  if (!s.done || s.error) return false;
  sizes = s.sizes;
  return true;
}

bool MemberPool::CanHelp() const {
  return FNext < FSlots.size() && FNext <= FCurrent + FAhead && FEntries[FNext].sizeHint <= FLimits.helpSize;
}

bool MemberPool::Help() {
  size_t j;
  Slot* s;
  {
    std::lock_guard<std::mutex> l(FMutex);
    if (!CanHelp()) return false;
    j = FNext++;
    FSlots[j] = std::make_unique<Slot>();
    s = FSlots[j].get();
    s->helped = true;
  }
  if (!FHelpEncoder) FHelpEncoder = std::make_unique<MemberEncoder>(FLimits.piece);
  Prepare(j, *s, FWriterEncryption, *FHelpEncoder);
  return true;
}

bool MemberPool::NextPiece(size_t i, std::vector<uint8_t>& piece) {
  for (;;) {
    std::unique_lock<std::mutex> l(FMutex);
    Slot& s = *FSlots[i];
    FForWriter.wait(l, [&] { return !s.pieces.empty() || s.done || CanHelp(); });
    if (s.pieces.empty() && !s.done) {
      l.unlock();
      Help();
      continue;
    }
    if (s.pieces.empty()) {
      if (s.error) std::rethrow_exception(s.error);
      return false;
    }
    piece = std::move(s.pieces.front());
    s.pieces.pop_front();
    s.buffered -= piece.size();
    FBuffered -= piece.size();
    l.unlock();
    FForWorkers.notify_all();
    return true;
  }
}

EncodedSizes MemberPool::Sizes(size_t i) {
  std::lock_guard<std::mutex> l(FMutex);
  const EncodedSizes sizes = FSlots[i]->sizes;
  FSlots[i].reset();
  return sizes;
}

std::vector<uint8_t> MemberPool::TakeNameBlob(size_t i) {
  std::lock_guard<std::mutex> l(FMutex);
  return std::move(FNameBlobs[i]);
}

uint64_t MemberPool::PeakBuffered() const {
  std::lock_guard<std::mutex> l(FMutex);
  return FPeak;
}

}  // namespace kv::zipw
