#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/write_behind.h"

namespace kv {
namespace {

// A memory stream whose writes take a while (so that blocks queue up behind them), that can be
// told to fail its n-th write (1-based) by throwing or by taking only part of it, and that
// records the thread of every write.
class TSlowStream : public TMemoryStream {
 public:
  enum class TFail { None, Throw, Short };
  TSlowStream(TFail fail = TFail::None, int failAt = 0) : FFail(fail), FFailAt(failAt) {}
  int32_t Write(const void* buffer, int32_t count) override {
    ++writes;
    threads.push_back(std::this_thread::get_id());
    std::this_thread::sleep_for(std::chrono::microseconds(writes % 3 == 0 ? 300 : 20));
    if (writes == FFailAt && FFail == TFail::Throw) throw std::runtime_error("disk gone");
    if (writes == FFailAt && FFail == TFail::Short) return TMemoryStream::Write(buffer, count / 2);
    return TMemoryStream::Write(buffer, count);
  }
  int writes = 0;
  std::vector<std::thread::id> threads;

 private:
  TFail FFail;
  int FFailAt;
};

// Block i holds (i + 1) * 37 % 1000 + 1 bytes of the value i.
std::vector<uint8_t> Expected(int blocks) {
  std::vector<uint8_t> out;
  for (int i = 0; i < blocks; ++i) out.insert(out.end(), static_cast<size_t>((i + 1) * 37 % 1000 + 1), static_cast<uint8_t>(i));
  return out;
}

// Hands over `blocks` blocks; returns how many Put accepted, the rest of the run as the caller sees
// it in `failure` ("" / "short" / the exception's text).
int PutBlocks(TWriteBehind& behind, int blocks, std::string& failure) {
  int accepted = 0;
  try {
    for (int i = 0; i < blocks; ++i) {
      uint8_t* block = behind.Take();
      const int32_t n = (i + 1) * 37 % 1000 + 1;
      std::fill(block, block + n, static_cast<uint8_t>(i));
      if (!behind.Put(block, n)) {
        failure = "short";
        return accepted;
      }
      ++accepted;
    }
    if (!behind.Flush()) failure = "short";
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  return accepted;
}

// Every block lands in order, whole, on a thread other than the caller's, through three buffers;
// the hook sees each block before its write, and what it did is there after Flush.
TEST(WriteBehindTest, WritesEveryBlockInOrder) {
  TSlowStream dest;
  std::string failure;
  std::vector<uint8_t> hooked;
  {
    TWriteBehind behind(dest, 1000, [&](const uint8_t* data, int32_t count) {
      EXPECT_EQ(dest.Data().size(), hooked.size());  // not written yet
      hooked.insert(hooked.end(), data, data + count);
    });
    EXPECT_EQ(PutBlocks(behind, 200, failure), 200);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(behind.Written(), static_cast<int64_t>(Expected(200).size()));
    EXPECT_EQ(hooked, Expected(200));
  }
  EXPECT_EQ(dest.Data(), Expected(200));
  for (const auto& id : dest.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A failed write stops the writing: nothing after it reaches the stream, and the caller learns of
// it at its next call (the exception itself, or false for a short write), also at Flush.
TEST(WriteBehindTest, FailureStopsTheWriting) {
  struct TCase {
    TSlowStream::TFail fail;
    int at;
    const char* seen;
  };
  const TCase cases[] = {
      {TSlowStream::TFail::Throw, 1, "disk gone"},
      {TSlowStream::TFail::Throw, 7, "disk gone"},
      {TSlowStream::TFail::Short, 1, "short"},
      {TSlowStream::TFail::Short, 12, "short"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.at);
    TSlowStream dest(c.fail, c.at);
    std::string failure;
    TWriteBehind behind(dest, 1000);
    const int accepted = PutBlocks(behind, 50, failure);
    EXPECT_EQ(failure, c.seen);
    EXPECT_LT(accepted, 50);
    EXPECT_GE(accepted, c.at);
    EXPECT_EQ(dest.writes, c.at);
    // The blocks before the failed one are there whole; of the failed one, what the stream took.
    std::vector<uint8_t> expected = Expected(c.at - 1);
    const std::vector<uint8_t> failed = Expected(c.at);
    if (c.fail == TSlowStream::TFail::Short)
      expected.insert(expected.end(), failed.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                      failed.begin() + static_cast<std::ptrdiff_t>(expected.size() + (failed.size() - expected.size()) / 2));
    EXPECT_EQ(dest.Data(), expected);
    EXPECT_EQ(behind.Written(), static_cast<int64_t>(expected.size()));
    // A later call still reports it.
    if (c.fail == TSlowStream::TFail::Throw) {
      EXPECT_THROW(behind.Flush(), std::runtime_error);
    } else {
      EXPECT_FALSE(behind.Flush());
    }
  }
}

// A stream that holds its first write until released.
class TGatedStream : public TMemoryStream {
 public:
  int32_t Write(const void* buffer, int32_t count) override {
    std::unique_lock<std::mutex> lock(FLock);
    ++writes;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FOpen; });
    return TMemoryStream::Write(buffer, count);
  }
  void WaitForWrite() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return writes > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  int writes = 0;

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};

// Going away while a write is under way finishes that write, drops the blocks behind it and does
// not wait for more.
TEST(WriteBehindTest, GoingAwayDropsWhatWaits) {
  TGatedStream dest;
  std::thread opener;
  {
    TWriteBehind behind(dest, 10);
    for (int i = 0; i < 3; ++i) {
      uint8_t* block = behind.Take();
      std::fill(block, block + 10, static_cast<uint8_t>(i));
      ASSERT_TRUE(behind.Put(block, 10));
    }
    dest.WaitForWrite();
    opener = std::thread([&dest] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      dest.Open();
    });
  }
  opener.join();
  EXPECT_EQ(dest.writes, 1);
  EXPECT_EQ(dest.Data(), std::vector<uint8_t>(10, 0));
}

}  // namespace
}  // namespace kv
