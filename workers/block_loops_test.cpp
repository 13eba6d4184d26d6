// The copy worker base: the block loops (stored copy, inflate, comparison) with their result
// codes, cancelling, progress delivery, the end of a run and the worker's properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "fs/paths.h"
#include "platform/errors.h"
#include "testsupport/temp_dir.h"
#include "workers/copy_thread.h"
#include "workers/member_fixtures.h"
#include "zipformat/write_streams.h"

namespace kv {
namespace {

using namespace test;

// A worker whose run is one block loop, so that the loops can be driven directly.
class LoopWorker : public TCopyThread {
 public:
  enum Loop { kCopy, kInflate, kCompare };
  // Only references and pointers to the streams are kept, so the streams must outlive the worker.
  // The tests declare them before it, which destroys them after it.
  LoopWorker(Loop loop, TStream& source, TStream* dest, int64_t length, int32_t bufSize)
      : TCopyThread(u"", u"", true, bufSize, TThreadPriority::tpNormal),
        FLoop(loop),
        FSource(source),
        FDest(dest),
        FLength(length) {}

  // These open protected state of the base to the tests. Read the results only once the run is
  // done, as the worker thread writes them without a lock.
  uint32_t crc() const { return FCrc; }
  int64_t total() const { return UTotal; }
  uint32_t writeMode() const { return FWriteMode; }
  bool setSysError(uint32_t code) { return SetSysError(code); }
  uint32_t sysError() const { return FSysError; }

 protected:
  void Execute() override {
    RunAndFinish([this] {
      switch (FLoop) {
        case kCopy: return CopyData(FSource, FDest, FLength, true);
        case kInflate: return InflateData(FSource, FDest, FLength, true);
        // For a comparison the source is the reference and FDest the decoded data, which must not
        // be null here. FLength is ignored, because CompareData takes the size from the reference.
        case kCompare: return CompareData(FSource, *FDest, true);
      }
      return 0;
    });
  }

 private:
  Loop FLoop;
  TStream& FSource;
  TStream* FDest;
  int64_t FLength;
};

// Runs a loop worker to its end (created suspended so the handler is in place before it starts).
TThreadPtr<LoopWorker> RunLoop(LoopWorker::Loop loop, TStream& source, TStream* dest, int64_t length, int32_t bufSize,
                           TFileProgressEvent handler = nullptr) {
  auto w = MakeThread<LoopWorker>(loop, source, dest, length, bufSize);
  w->SetOnProgress(std::move(handler));
  w->Start();
  EXPECT_TRUE(WaitDone(*w));
  return w;
}

// One block of the loop is read, reported, checksummed and then written, so a failing write leaves
// exactly the blocks before it in the destination. The codes in the table lack the 0x1000 that the
// finished worker shows.
TEST(CopyData, ResultCodes) {
  const ByteVec data = Noise(10);
  struct Case {
    const char* name;
    int64_t length;
    int32_t bufSize;
    int destKind;  // 0 memory, 1 none, 2 disk full, 3 other write-stream error, 4 other exception, 5 short write
    int32_t code;
    // Traced for the short read: 12 bytes are asked for but the source has 10, so two blocks of 4
    // are written and the third read, giving 2 of 4, is dropped. For the short write, one block of
    // 4 and half of the next make 6.
    size_t written;
    String message;
  } cases[] = {
      {"several blocks", 10, 4, 0, 0, 10, u""},
      {"length 0", 0, 4, 0, 0, 0, u""},
      {"no destination: read and counted", 10, 3, 1, 0, 0, u""},
      {"short read: full blocks kept, short one not written", 12, 4, 0, 0x104, 8, u""},
      {"disk full", 10, 4, 2, 0x107, 4, SystemErrorText(112)},
      {"write error", 10, 4, 3, 0x105, 4, SystemErrorText(5)},
      {"other exception while writing", 10, 4, 4, 0x105, 4, u"refused by the test stream"},
      {"short write", 10, 4, 5, 0x107, 6, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream src;
    Load(src, data);
    TMemoryStream memory;
    FailingStream diskFull(FailingStream::kWriteFileError, 112, 1), denied(FailingStream::kWriteFileError, 5, 1),
        other(FailingStream::kOtherError, 0, 1), shortWrite(FailingStream::kShortWrite, 0, 1);
    // The order must match the numbers of destKind. The streams are made anew for each case, so
    // the failing ones start with their one good write still to come.
    TMemoryStream* dests[] = {&memory, nullptr, &diskFull, &denied, &other, &shortWrite};
    auto w = RunLoop(LoopWorker::kCopy, src, dests[c.destKind], c.length, c.bufSize);
    EXPECT_EQ(w->ErrorCode(), c.code ? (c.code | 0x1000) : 0);
    EXPECT_EQ(w->SysErrorMsg(), c.message);
    if (dests[c.destKind]) {
      EXPECT_EQ(static_cast<size_t>(dests[c.destKind]->Size()), c.written);
      EXPECT_TRUE(std::equal(dests[c.destKind]->Memory(), dests[c.destKind]->Memory() + c.written, data.begin()));
    }
    // CRC and total are compared on success only: CopyData updates both before it writes, so after
    // a write failure they include the block that was lost.
    if (c.code == 0) {
      const ByteVec copied(data.begin(), data.begin() + c.length);
      EXPECT_EQ(w->crc(), Crc(copied));
      EXPECT_EQ(w->total(), c.length);
    }
  }
}

#ifdef __linux__
// Writes to /dev/full fail with "no space left". The message must carry 0x70, which is 112, the
// code that WriteErrorCode turns into disk full, and not the Linux errno.
TEST(CopyData, FullDeviceGivesDiskFull) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TWriteFileStream full(u"/dev/full", true, 0x08000000u, 0);
  TMemoryStream src;
  Load(src, Noise(100));
  auto w = RunLoop(LoopWorker::kCopy, src, &full, 100, 64);
  EXPECT_EQ(w->ErrorCode(), 0x1107);
  EXPECT_NE(w->SysErrorMsg().find(u"(0x00000070)"), String::npos);
}
#endif

// A source whose short read leaves a system error behind, as a failing file read does.
class FailingReadStream : public TMemoryStream {
 public:
  int32_t Read(void* buffer, int32_t count) override {
    const int32_t n = TMemoryStream::Read(buffer, count);
    // The error is set after the base class has read, so that nothing in between can replace it
    // before CopyData asks for it.
    if (n < count) SetLastOsError(kErrorCrc);
    return n;
  }
};

TEST(CopyData, ShortReadReportsTheSystemErrorOfTheRead) {
  FailingReadStream src;
  Load(src, Noise(5));
  TMemoryStream dst;
  // The second read gets 1 byte of 4 and ends the run. No exception supplies a text here, so the
  // message is made from the recorded system error.
  auto w = RunLoop(LoopWorker::kCopy, src, &dst, 9, 4);
  EXPECT_EQ(w->ErrorCode(), 0x1104);
  EXPECT_EQ(w->SysErrorMsg(), u"System error: " + SystemErrorText(kErrorCrc));
}

TEST(CopyData, FailingProgressHandlerEndsTheRun) {
  TMemoryStream src, dst;
  Load(src, Noise(100));
  auto w = RunLoop(LoopWorker::kCopy, src, &dst, 100, 10,
               [](TFileAction, int64_t, bool) { throw Exception(u"handler gave up"); });
  // CopyData reports progress inside the try block of the read, so a throwing handler counts as a
  // read failure. This happens before the first write, hence the empty destination.
  EXPECT_EQ(w->ErrorCode(), 0x1104);
  EXPECT_EQ(w->SysErrorMsg(), u"handler gave up");
  EXPECT_EQ(dst.Size(), 0);
}

// Both loops look at the cancel flag only after writing. A cancel from the first report therefore
// still lets that block through, and in the stored copy it replaces the code of a failed write.
TEST(BlockLoops, CancelLetsTheBlockInHandBeWritten) {
  const ByteVec data = Pattern(10 * kBlock);
  const ByteVec packed = RawDeflate(data);
  struct Case {
    const char* name;
    LoopWorker::Loop loop;
    bool failingWrite;
  } cases[] = {
      {"stored copy", LoopWorker::kCopy, false},
      {"stored copy: cancel stands above a write failure", LoopWorker::kCopy, true},
      {"inflate", LoopWorker::kInflate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream src;
    Load(src, c.loop == LoopWorker::kCopy ? data : packed);
    FailingStream failing(FailingStream::kWriteFileError, 112, 0);
    TMemoryStream plain;
    TMemoryStream* dst = c.failingWrite ? &failing : &plain;
    // The handler needs the worker, which does not exist until MakeThread returns. It captures
    // self by reference and runs only after Start, when self is set.
    LoopWorker* self = nullptr;
    auto w = MakeThread<LoopWorker>(c.loop, src, dst, static_cast<int64_t>(src.Size()), kBlock);
    self = w.get();
    // The first report comes before the first block is written.
    w->SetOnProgress([&](TFileAction, int64_t, bool) { self->CancelThread(); });
    w->Start();
    ASSERT_TRUE(WaitDone(*w));
    EXPECT_EQ(w->ErrorCode(), 0x1080);
    EXPECT_EQ(dst->Size(), c.failingWrite ? 0 : kBlock);
  }
}

// The flag set before Start is kept, and the loop body runs once before testing it: 100 of the 300
// bytes arrive.
TEST(BlockLoops, CancelBeforeTheStartStillWritesOneBlock) {
  TMemoryStream src, dst;
  Load(src, Noise(3 * 100));
  auto w = MakeThread<LoopWorker>(LoopWorker::kCopy, src, &dst, 300, 100);
  w->CancelThread();
  w->Start();
  ASSERT_TRUE(WaitDone(*w));
  EXPECT_EQ(w->ErrorCode(), 0x1080);
  EXPECT_EQ(dst.Size(), 100);
}

// Inflating ends at the first read shorter than a block. 4000 bytes in blocks of 1000 thus need a
// fifth read of 0 bytes, which reports 4000 again, while 3017 bytes end with the read of 17.
TEST(InflateData, ResultsAndReads) {
  const ByteVec multiple = Pattern(4 * 1000);
  const ByteVec odd = Pattern(3 * 1000 + 17);
  struct Case {
    const char* name;
    ByteVec data;
    ByteVec stored;  // empty: deflate data of `data`
    int destKind;  // 0 memory, 1 none, 2 disk full, 3 other write-stream error
    int32_t code;
    String message;
    // A report comes before its block is written, so a failure in the second write still leaves
    // 2000 as the last count. Damaged data throw in the read itself and report nothing.
    std::vector<int64_t> counts;  // running counts reported
  } cases[] = {
      {"exact multiple of the block size: one more read of 0 bytes", multiple, {}, 0, 0, u"", {1000, 2000, 3000, 4000, 4000}},
      {"other size", odd, {}, 0, 0, u"", {1000, 2000, 3000, 3017}},
      {"nothing to inflate", {}, {}, 0, 0, u"", {0}},
      {"no destination", odd, {}, 1, 0, u"", {1000, 2000, 3000, 3017}},
      {"damaged data", {}, {0x07, 0x00, 0x00}, 0, 0x104, u"data error", {}},
      {"disk full", odd, {}, 2, 0x107, SystemErrorText(112), {1000, 2000}},
      {"write error", odd, {}, 3, 0x105, SystemErrorText(5), {1000, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty stored field means "deflate the data", so the case with nothing to inflate still
    // gets a valid deflate stream of no bytes, not an empty source.
    const ByteVec stored = c.stored.empty() ? RawDeflate(c.data) : c.stored;
    TMemoryStream src;
    Load(src, stored);
    TMemoryStream memory;
    FailingStream diskFull(FailingStream::kWriteFileError, 112, 1), denied(FailingStream::kWriteFileError, 5, 1);
    TMemoryStream* dests[] = {&memory, nullptr, &diskFull, &denied};
    ProgressLog log;
    auto w = RunLoop(LoopWorker::kInflate, src, dests[c.destKind], static_cast<int64_t>(stored.size()), 1000,
                 log.Handler());
    EXPECT_EQ(w->ErrorCode(), c.code ? (c.code | 0x1000) : 0);
    EXPECT_EQ(w->SysErrorMsg(), c.message);
    std::vector<int64_t> counts;
    for (const auto& e : log.Snapshot()) {
      EXPECT_EQ(e.action, TFileAction::acUnCompress);
      EXPECT_TRUE(e.speedLimit);
      EXPECT_TRUE(e.onMainThread);
      counts.push_back(e.count);
    }
    EXPECT_EQ(counts, c.counts);
    if (c.code == 0) {
      EXPECT_EQ(w->crc(), Crc(c.data));
      if (c.destKind == 0) {
        EXPECT_EQ(Contents(memory), c.data);
      }
    }
  }
}

// Raw deflate of data in stored blocks of up to 65,535 bytes; with damageBlock >= 0 that block's
// length check is broken, which the inflater meets as damaged data.
ByteVec StoredDeflate(const ByteVec& data, int damageBlock = -1) {
  // Each block costs five bytes: one with the final flag and block type 0, then the length and its
  // complement, both low byte first. Empty data still give one final block, because the loop runs
  // at least once.
  ByteVec out;
  size_t at = 0;
  int block = 0;
  do {
    const size_t n = std::min<size_t>(65535, data.size() - at);
    const uint16_t len = static_cast<uint16_t>(n);
    // The damaged block repeats the length in place of its complement. No value equals its own
    // complement, so the check fails for any length.
    const uint16_t nlen = static_cast<uint16_t>(block == damageBlock ? len : ~len);
    out.push_back(at + n == data.size() ? 1 : 0);
    out.insert(out.end(), {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(nlen),
                           static_cast<uint8_t>(nlen >> 8)});
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    ++block;
  } while (at < data.size());
  return out;
}

// A long member (4 MiB of deflate data and more) is checksummed and written on a second thread;
// the run's results are those of the short one: every byte and the CRC, a write failure found
// behind the inflating stands above damaged data met after it, the block in hand is written on a
// cancel, and nothing is written after a failure.
TEST(InflateData, LongMemberWrittenBehind) {
  // 5 MiB make 81 stored blocks, 80 full ones and one of 80 bytes. With 405 bytes of headers the
  // source is well over the 4 MiB from which InflateData writes behind, provided there is more
  // than one processor.
  const ByteVec data = Noise(5 << 20);
  struct Case {
    const char* name;
    int damageBlock;  // -1 none
    int destKind;     // 0 memory, 1 disk full after 2 blocks, 2 short write after 2 blocks
    bool cancel;      // at the third report
    // Unlike in the other tables, these codes already include the 0x1000. A written value of -1
    // leaves the size unchecked.
    int32_t code;
    int64_t written;
  } cases[] = {
      {"whole", -1, 0, false, 0, 5 << 20},
      {"damaged data", 70, 0, false, 0x1104, -1},
      {"disk full, then damaged data", 4, 1, false, 0x1107, 2 * kBlock},
      {"disk full", -1, 1, false, 0x1107, 2 * kBlock},
      {"short write", -1, 2, false, 0x1107, 2 * kBlock + kBlock / 2},
      {"cancel", -1, 0, true, 0x1080, 3 * kBlock},
      {"cancel stands above a write failure", -1, 1, true, 0x1080, 2 * kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec stored = StoredDeflate(data, c.damageBlock);
    TMemoryStream src;
    Load(src, stored);
    TMemoryStream memory;
    FailingStream diskFull(FailingStream::kWriteFileError, 112, 2), shortWrite(FailingStream::kShortWrite, 0, 2);
    TMemoryStream* dests[] = {&memory, &diskFull, &shortWrite};
    LoopWorker* self = nullptr;
    int reports = 0;
    auto w = MakeThread<LoopWorker>(LoopWorker::kInflate, src, dests[c.destKind], static_cast<int64_t>(stored.size()), kBlock);
    self = w.get();
    w->SetOnProgress([&](TFileAction, int64_t, bool) {
      // Reports are counted only in the cancel cases. The third one comes before the third block
      // is handed over, so three blocks are written when the destination takes them.
      if (c.cancel && ++reports == 3) self->CancelThread();
    });
    w->Start();
    ASSERT_TRUE(WaitDone(*w));
    EXPECT_EQ(w->ErrorCode(), c.code);
    if (c.written >= 0) {
      EXPECT_EQ(dests[c.destKind]->Size(), c.written);
    }
    if (c.code == 0) {
      EXPECT_EQ(Contents(memory), data);
      EXPECT_EQ(w->crc(), Crc(data));
    }
  }
}

TEST(InflateData, UnhandledExceptionsStillEndTheRun) {
  // Neither a failing handler nor a destination raising something other than a write-stream error
  // is handled by the loop; the run still ends, with a code and the message.
  const ByteVec packed = RawDeflate(Pattern(5000));
  {
    TMemoryStream src, dst;
    Load(src, packed);
    auto w = RunLoop(LoopWorker::kInflate, src, &dst, static_cast<int64_t>(packed.size()), 1000,
                 [](TFileAction, int64_t, bool) { throw std::runtime_error("handler failed"); });
    // The code is left open, since these exceptions pass through InflateData and are turned into a
    // result outside it. CopyData, by contrast, catches everything and gives 0x1105 for the same
    // kind of failing destination.
    EXPECT_NE(w->ErrorCode(), 0);
    EXPECT_EQ(w->SysErrorMsg(), u"handler failed");
  }
  {
    TMemoryStream src;
    Load(src, packed);
    FailingStream dst(FailingStream::kOtherError);
    auto w = RunLoop(LoopWorker::kInflate, src, &dst, static_cast<int64_t>(packed.size()), 1000);
    EXPECT_NE(w->ErrorCode(), 0);
    EXPECT_EQ(w->SysErrorMsg(), u"refused by the test stream");
  }
}

// The first report is the size negated, then come the positions reached. Two empty streams give 0
// twice, as the loop still makes one pass with a block of 0 bytes.
TEST(CompareData, Results) {
  const ByteVec data = Noise(2500);
  ByteVec lastByteDiffers = data;
  lastByteDiffers.back() ^= 1;
  ByteVec longer = data;
  longer.push_back(0);
  struct Case {
    const char* name;
    ByteVec ref, decoded;
    int32_t code;
    std::vector<int64_t> counts;
  } cases[] = {
      {"equal", data, data, 0, {-2500, 1000, 2000, 2500}},
      {"both empty", {}, {}, 0, {0, 0}},
      {"one differing byte in the last block", data, lastByteDiffers, 0x11E, {-2500, 1000, 2000, 2500}},
      {"reference one byte longer: nothing read", longer, data, 0x115, {-2501}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedStream ref, decoded;
    Load(ref, c.ref, 7);
    Load(decoded, c.decoded, 3);
    ProgressLog log;
    auto w = RunLoop(LoopWorker::kCompare, ref, &decoded, 0, 1000, log.Handler());
    EXPECT_EQ(w->ErrorCode(), c.code ? (c.code | 0x1000) : 0);
    std::vector<int64_t> counts;
    for (const auto& e : log.Snapshot()) counts.push_back(e.count);
    EXPECT_EQ(counts, c.counts);
    if (c.code == 0x115) {
      EXPECT_EQ(ref.reads, 0);
      EXPECT_EQ(decoded.reads, 0);
    }
  }
}

TEST(CompareData, ReadFailuresOnEitherSide) {
  // Only Read is overridden: the size is still right, so the comparison passes its size check and
  // fails at the first block.
  class Refusing : public TMemoryStream {
   public:
    int32_t Read(void*, int32_t) override { throw EReadError(u"unreadable"); }
  };
  const ByteVec data = Noise(100);
  {
    Refusing ref;
    Load(ref, data);
    TMemoryStream decoded;
    Load(decoded, data);
    auto w = RunLoop(LoopWorker::kCompare, ref, &decoded, 0, 64);
    EXPECT_EQ(w->ErrorCode(), 0x1104);
    EXPECT_EQ(w->SysErrorMsg(), u"unreadable");
  }
  {
    TMemoryStream ref;
    Load(ref, data);
    Refusing decoded;
    Load(decoded, data);
    auto w = RunLoop(LoopWorker::kCompare, ref, &decoded, 0, 64);
    // The same exception gets a code of its own on the decoded side, 0x1304 in place of 0x1104, so
    // a caller can tell which stream failed.
    EXPECT_EQ(w->ErrorCode(), 0x1304);
    EXPECT_EQ(w->SysErrorMsg(), u"unreadable");
  }
}

TEST(CopyThread, NoHandlerMeansNoSynchronousCall) {
  // Without a handler the worker must finish although nobody pumps.
  TMemoryStream src, dst;
  Load(src, Noise(1000));
  auto w = MakeThread<LoopWorker>(LoopWorker::kCopy, src, &dst, 1000, 10);
  w->Start();
  // The deadline turns a worker stuck in a synchronous call into a failed test and not an endless
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!w->Done() && std::chrono::steady_clock::now() < deadline) SleepMs(1);
  ASSERT_TRUE(w->Done());
  EXPECT_EQ(w->ErrorCode(), 0);
  EXPECT_EQ(dst.Size(), 1000);
}

// If the worker set Done before its code and message, a reader could see them empty. The tight
// wait makes that window easy to hit, and 50 rounds give it many chances.
TEST(CopyThread, ResultsArePublishedBeforeDone) {
  // Watch Done without pumping and read the results the moment it turns true.
  for (int round = 0; round < 50; ++round) {
    TMemoryStream src;
    Load(src, Noise(50));
    // Three writes of 5 bytes succeed and the fourth fails, so each round has both a code and a
    // message to publish.
    FailingStream dst(FailingStream::kWriteFileError, 112, 3);
    auto w = MakeThread<LoopWorker>(LoopWorker::kCopy, src, &dst, 50, 5);
    w->Start();
    while (!w->Done()) std::this_thread::yield();
    ASSERT_EQ(w->ErrorCode(), 0x1107);
    ASSERT_EQ(w->SysErrorMsg(), SystemErrorText(112));
  }
}

TEST(CopyThread, ResultsBeforeTheEndAreEmpty) {
  TMemoryStream src, dst;
  Load(src, Noise(10));
  // 20 bytes are asked for and 10 are there, so the run must end in an error. That shows the empty
  // results before Start are not simply those of a successful run.
  auto w = MakeThread<LoopWorker>(LoopWorker::kCopy, src, &dst, 20, 4);
  EXPECT_FALSE(w->Done());
  EXPECT_EQ(w->ErrorCode(), 0);
  EXPECT_EQ(w->SysErrorMsg(), u"");
  w->Start();
  ASSERT_TRUE(WaitDone(*w));
  EXPECT_EQ(w->ErrorCode(), 0x1104);
  EXPECT_EQ(w->ErrorType(), 0x1000);
}

// The worker is never started; only its settings and their defaults are read.
TEST(CopyThread, Properties) {
  TempDir dir;
  TMemoryStream src;
  auto w = MakeThread<LoopWorker>(LoopWorker::kCopy, src, nullptr, 0, 16);
  EXPECT_EQ(w->TempDir(), GetTempDir());
  w->SetTempDir(dir.str());
  EXPECT_EQ(w->TempDir(), AddPathDelimiter(dir.str()));
  // A directory that does not exist is not kept: the setting falls back to the system's temporary
  // directory, as it does for an empty string.
  w->SetTempDir(dir.file("missing"));
  EXPECT_EQ(w->TempDir(), GetTempDir());
  w->SetTempDir(u"");
  EXPECT_EQ(w->TempDir(), GetTempDir());

  EXPECT_EQ(w->writeMode(), 0x08000000u);
  w->SetNoWriteCache(true);
  // Only the top bit changes, and clearing it again leaves the rest of the mode as it was.
  EXPECT_EQ(w->writeMode(), 0x88000000u);
  w->SetNoWriteCache(false);
  EXPECT_EQ(w->writeMode(), 0x08000000u);

  EXPECT_TRUE(w->CopyTimeStamp());
  EXPECT_TRUE(w->CopyAttr());
  EXPECT_TRUE(w->CheckTime());
  EXPECT_FALSE(w->Overwrite() || w->ResetArchiveBit() || w->CopyCreationTime() || w->CopyStorage() ||
               w->CopyAltStreams() || w->CopyPermissions());
  EXPECT_TRUE(w->ShellCopy().Empty());
  w->SetShellCopy({TShellCopyMode::scmQuiet});
  EXPECT_TRUE(w->ShellCopy().Contains(TShellCopyMode::scmQuiet));
  EXPECT_FALSE(w->ShellCopy().Contains(TShellCopyMode::scmCopy));

  // 0 is no error and is not recorded. Small codes are stored with 0x0007 in the upper half, so
  // 112, or 0x70, becomes 0x00070070; values with the top bit set are stored unchanged.
  struct Case {
    uint32_t in;
    bool recorded;
    uint32_t stored;
  } cases[] = {{0, false, 0}, {5, true, 0x00070005}, {112, true, 0x00070070}, {0x80070005u, true, 0x80070005u},
               {0x80030002u, true, 0x80030002u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(w->setSysError(c.in), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(w->sysError(), c.stored);
    }
  }
}

}  // namespace
}  // namespace kv
