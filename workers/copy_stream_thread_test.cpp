#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/exceptions.h"
#include "workers/copy_stream_thread.h"
#include "zipformat/write_streams.h"

namespace kv {
namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return v;
}

// A memory stream that counts calls and can fail on demand.
class ProbeStream : public TMemoryStream {
 public:
  int reads = 0, writes = 0;
  int throwOnRead = -1;  // call index that raises
  int throwOnWrite = -1;
  bool writeHalf = false;
  bool writeFullDisk = false;
  uint32_t shortReadError = 0;  // left as the last error by a short read, as a failing file read does
  int32_t Read(void* buffer, int32_t count) override {
    if (reads++ == throwOnRead) throw EReadError(u"read exploded");
    const int32_t n = TMemoryStream::Read(buffer, count);
    if (n < count && shortReadError != 0) SetLastOsError(shortReadError);
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (writes++ == throwOnWrite) {
      if (writeFullDisk) throw EWriteFileStreamError(112);
      throw EWriteError(u"write exploded");
    }
    return TMemoryStream::Write(buffer, writeHalf ? count / 2 : count);
  }
};

struct Report {
  TFileAction action;
  int64_t count;
  bool speedLimit;
};

struct RunResult {
  int32_t code;
  String msg;
};

RunResult RunCopy(TStream& src, TStream& dst, int64_t len, int32_t bufSize, TFileProgressEvent handler,
                  bool speedLimit = false) {
  // suspended until the handler is in place: a short copy could otherwise end before it is
  auto t = MakeThread<TCopyStreamThread>(src, dst, len, true, speedLimit, bufSize, TThreadPriority::tpNormal);
  if (handler) t->SetOnProgress(std::move(handler));
  t->Start();
  WaitPumping([&] { return t->Done(); });
  return {t->ErrorCode(), t->SysErrorMsg()};
}

TEST(CopyStreamThreadTest, CopiesFromTheCurrentPositionAndReportsRunningTotals) {
  ProbeStream src, dst;
  const auto data = Pattern(10100);
  src.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  src.SetPosition(100);
  std::vector<Report> reports;
  const auto r = RunCopy(src, dst, 10000, 4096,
                         [&](TFileAction a, int64_t c, bool sl) {
                           EXPECT_TRUE(IsMainThread());
                           reports.push_back({a, c, sl});
                         },
                         true);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.msg, u"");
  ASSERT_EQ(dst.Size(), 10000);
  EXPECT_TRUE(std::equal(data.begin() + 100, data.end(), dst.Memory()));
  EXPECT_EQ(src.Position(), 10100);
  ASSERT_EQ(reports.size(), 3u);
  const int64_t totals[] = {4096, 8192, 10000};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].action, TFileAction::acCopy);
    EXPECT_EQ(reports[i].count, totals[i]);
    EXPECT_TRUE(reports[i].speedLimit);
  }
}

TEST(CopyStreamThreadTest, ZeroLengthMakesOneEmptyReadAndWrite) {
  ProbeStream src, dst;
  src.WriteBuffer("abc", 3);
  src.SetPosition(0);
  std::vector<int64_t> counts;
  const auto r = RunCopy(src, dst, 0, 16, [&](TFileAction, int64_t c, bool) { counts.push_back(c); });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(src.reads, 1);
  EXPECT_EQ(dst.writes, 1);
  EXPECT_EQ(dst.Size(), 0);
  EXPECT_EQ(counts, std::vector<int64_t>{0});
}

TEST(CopyStreamThreadTest, FailuresEndWithTheirCodes) {
  struct Case {
    const char* name;
    int64_t sourceSize;
    int64_t length;
    int throwOnRead, throwOnWrite;
    bool writeHalf, fullDisk;
    uint32_t readError;
    int32_t code;
    int64_t written;  // bytes in the destination afterwards
    String msg;       // empty: a "System error: " text
  };
  const Case cases[] = {
      // the full blocks before the short one are written, the short read's bytes are not
      // no call failed: no system text (never "The operation completed successfully")
      {"short source", 10000, 12000, -1, -1, false, false, 0, 0x1004, 8192, u"-"},
      {"read fails", 10000, 12000, -1, -1, false, false, 23, 0x1004, 8192, u"System error: " + SystemErrorText(23)},
      {"read raises", 10000, 10000, 1, -1, false, false, 0, 0x1004, 4096, u"read exploded"},
      {"write raises", 10000, 10000, -1, 2, false, false, 0, 0x1005, 8192, u"write exploded"},
      {"full disk", 10000, 10000, -1, 0, false, true, 0, 0x1005, 0, SystemErrorText(112)},
      {"short write", 10000, 10000, -1, -1, true, false, 0, 0x1007, 2048, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeStream src, dst;
    const auto data = Pattern(static_cast<size_t>(c.sourceSize));
    src.WriteBuffer(data.data(), c.sourceSize);
    src.SetPosition(0);
    src.throwOnRead = c.throwOnRead;
    src.shortReadError = c.readError;
    dst.throwOnWrite = c.throwOnWrite;
    dst.writeHalf = c.writeHalf;
    dst.writeFullDisk = c.fullDisk;
    const auto r = RunCopy(src, dst, c.length, 4096, nullptr);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(dst.Size(), c.written);
    if (c.msg == u"-") {
      EXPECT_EQ(r.msg, u"");
    } else if (!c.msg.empty()) {
      EXPECT_EQ(r.msg, c.msg);
    }
  }
}

TEST(CopyStreamThreadTest, HandlerExceptionStillEndsTheRun) {
  ProbeStream src, dst;
  const auto data = Pattern(10000);
  src.WriteBuffer(data.data(), 10000);
  src.SetPosition(0);
  int calls = 0;
  const auto r = RunCopy(src, dst, 10000, 4096, [&](TFileAction, int64_t, bool) {
    if (++calls == 2) throw Exception(u"stopped by the handler");
  });
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.code & 0xF000, 0x1000);
  EXPECT_EQ(r.msg, u"stopped by the handler");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(dst.Size(), 4096);  // the block whose report raised is not written
}

// Terminate is no cancel of the copy, and Done waits for its end: the worker, stopped in its next
// report until the creator pumps again, must not look finished.
TEST(CopyStreamThreadTest, TerminateLeavesDoneToTheEndOfTheCopy) {
  ProbeStream src, dst;
  const auto data = Pattern(10000);
  src.WriteBuffer(data.data(), 10000);
  src.SetPosition(0);
  auto t = MakeThread<TCopyStreamThread>(src, dst, 10000, true, false, 4096, TThreadPriority::tpNormal);
  TCopyStreamThread* w = t.get();
  int reports = 0;
  t->SetOnProgress([&reports, w](TFileAction, int64_t, bool) {
    if (++reports == 1) w->Terminate();
  });
  t->Start();
  WaitPumping([&] { return t->Done(); });
  EXPECT_EQ(t->ErrorCode(), 0);
  EXPECT_EQ(reports, 3);
  ASSERT_EQ(dst.Size(), 10000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dst.Memory()));
}

// A synchronous call would block the worker until the creator pumps; without a handler it must
// finish while the creator only sleeps.
TEST(CopyStreamThreadTest, WithoutHandlerNoSynchronousCallIsMade) {
  ProbeStream src, dst;
  const auto data = Pattern(50000);
  src.WriteBuffer(data.data(), 50000);
  src.SetPosition(0);
  auto t = MakeThread<TCopyStreamThread>(src, dst, 50000, false, false, 1000, TThreadPriority::tpNormal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!t->Done() && std::chrono::steady_clock::now() < deadline) SleepMs(1);
  ASSERT_TRUE(t->Done());
  EXPECT_EQ(t->ErrorCode(), 0);
  EXPECT_EQ(dst.Size(), 50000);
}

TEST(CopyStreamThreadTest, SuspendedWorkerWaitsForStart) {
  ProbeStream src, dst;
  src.WriteBuffer("0123456789", 10);
  src.SetPosition(0);
  auto t = MakeThread<TCopyStreamThread>(src, dst, 10, true, false, 4, TThreadPriority::tpLower);
  SleepMs(20);
  EXPECT_FALSE(t->Done());
  EXPECT_EQ(src.reads, 0);
  t->Start();
  WaitPumping([&] { return t->Done(); });
  EXPECT_EQ(t->ErrorCode(), 0);
  EXPECT_EQ(dst.Size(), 10);
}

}  // namespace
}  // namespace kv
