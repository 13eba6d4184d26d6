#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/buffered_stream.h"
#include "platform/file_io.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

using namespace kv::test;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> data(size);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return data;
}

// A memory stream that counts what is asked of it and, like the stream of a split archive, lets a
// ReadSome stop at every multiple of piece.
class TCountingStream : public TMemoryStream {
 public:
  explicit TCountingStream(const std::vector<uint8_t>& data, int64_t piece = 0) : FPiece(piece) {
    Data() = data;
  }
  int32_t Read(void* buffer, int32_t count) override {
    ++reads;
    return TMemoryStream::Read(buffer, count);
  }
  int32_t ReadSome(void* buffer, int32_t count) override {
    ++reads;
    const int64_t at = Position();
    if (FPiece > 0) count = static_cast<int32_t>(std::min<int64_t>(count, FPiece - at % FPiece));
    return TMemoryStream::Read(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (!(origin == TSeekOrigin::soCurrent && offset == 0)) ++seeks;
    return TMemoryStream::Seek(offset, origin);
  }
  int reads = 0;
  int seeks = 0;

 private:
  int64_t FPiece;
};

class BufferedStreamTest : public FileSystemTest {};

// Every mix of reads and seeks gives the bytes at the stage's position, as the file itself does.
TEST_F(BufferedStreamTest, GivesTheFileBytes) {
  const std::vector<uint8_t> data = Pattern(200000);
  WriteFile(tmp.fs("a.zip"), std::string(data.begin(), data.end()));
  TFileStream file(tmp.file("a.zip"), fmOpenRead | fmShareDenyWrite);
  TBufferedStream s(file);
  EXPECT_EQ(s.Size(), static_cast<int64_t>(data.size()));
  struct Step {
    const char* what;
    int64_t seekTo;  // -1: read on from where the last step ended
    int32_t count;
  };
  const Step steps[] = {
      {"header at the start", 0, 30},
      {"the bytes after it", -1, 17},
      {"across the end of the read-ahead", 65530, 20},
      {"back into bytes read before", 10, 100},
      {"a piece larger than the read-ahead", 1000, 100000},
      {"small read after a large one", -1, 3},
      {"a large piece that starts in the buffer", 101000, 70000},
      {"up to the end of the file", 199990, 50},
      {"at the end", -1, 10},
      {"beyond the end", 300000, 10},
  };
  int64_t pos = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.seekTo >= 0) {
      EXPECT_EQ(s.Seek(st.seekTo, TSeekOrigin::soBeginning), st.seekTo);
      pos = st.seekTo;
    }
    EXPECT_EQ(s.Position(), pos);
    std::vector<uint8_t> got(static_cast<size_t>(st.count));
    const int32_t n = s.Read(got.data(), st.count);
    const int64_t avail = std::max<int64_t>(0, static_cast<int64_t>(data.size()) - pos);
    ASSERT_EQ(n, static_cast<int32_t>(std::min<int64_t>(st.count, avail)));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + pos));
    pos += n;
    EXPECT_EQ(s.Position(), pos);
  }
  EXPECT_EQ(s.Seek(-5, TSeekOrigin::soEnd), static_cast<int64_t>(data.size()) - 5);
  EXPECT_EQ(s.Seek(-10, TSeekOrigin::soCurrent), static_cast<int64_t>(data.size()) - 15);
  uint8_t tail[15];
  EXPECT_EQ(s.Read(tail, 15), 15);
  EXPECT_TRUE(std::equal(tail, tail + 15, data.end() - 15));
  // a position before the start is refused and leaves the position where it was
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(data.size()));
}

// Small pieces that follow each other, and seeks back among them, cost one read of the stream
// below per block; a large piece is one read straight into the caller's memory.
TEST_F(BufferedStreamTest, SmallPiecesCostOneReadPerBlock) {
  const std::vector<uint8_t> data = Pattern(3 * TBufferedStream::kBlockSize);
  TCountingStream inner(data);
  TBufferedStream s(inner);
  std::vector<uint8_t> got(46);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(s.Read(got.data(), 46), 46);
    if (i % 10 == 0) s.Seek(-46, TSeekOrigin::soCurrent);  // a look back
  }
  EXPECT_EQ(inner.reads, 1) << "46 000 bytes lie in the first block";
  EXPECT_EQ(inner.seeks, 1) << "only the first read places the stream below";
  std::vector<uint8_t> large(100000);
  s.SetPosition(50000);
  ASSERT_EQ(s.Read(large.data(), 100000), 100000);
  EXPECT_TRUE(std::equal(large.begin(), large.end(), data.begin() + 50000));
  EXPECT_EQ(inner.reads, 2) << "the buffered part is copied, the rest is read straight";
}

// A stream below whose ReadSome stops early (at the end of one of its files) still gives whole
// reads, small and large, across those places; an early stop is no end.
TEST_F(BufferedStreamTest, WholeReadsAcrossShortPieces) {
  const std::vector<uint8_t> data = Pattern(300000);
  for (int64_t piece : {1, 1000, 65536, 70000}) {
    SCOPED_TRACE(piece);
    TCountingStream inner(data, piece);
    TBufferedStream s(inner);
    std::vector<uint8_t> got(data.size());
    int64_t pos = 0;
    for (int32_t count : {10, 999, 2, 65536, 131072, 3, 110000}) {
      const int32_t n = s.Read(got.data() + pos, count);
      ASSERT_EQ(n, static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(data.size()) - pos)));
      pos += n;
    }
    EXPECT_EQ(pos, static_cast<int64_t>(data.size()));
    EXPECT_TRUE(got == data);
  }
}

// With a limit no read delivers a byte at or past it, whatever the read-ahead fetched; without one
// the same stage reads on.
TEST_F(BufferedStreamTest, ReadsEndAtTheLimit) {
  const std::vector<uint8_t> data = Pattern(200000);
  TCountingStream inner(data);
  TBufferedStream s(inner);
  struct Case {
    int64_t at, limit;
    int32_t count, expected;
  };
  const Case cases[] = {
      {100, 130, 50, 30},           // small read, the limit inside the block
      {100, 100, 50, 0},            // at the limit
      {100, 50, 50, 0},             // past it
      {1000, 101000, 150000, 100000},  // large read straight to the stream below
      {64000, 66000, 5000, 2000},   // across the block's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    s.SetLimit(c.limit);
    s.SetPosition(c.at);
    std::vector<uint8_t> got(static_cast<size_t>(c.count));
    EXPECT_EQ(s.Read(got.data(), c.count), c.expected);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.expected, data.begin() + c.at));
    EXPECT_EQ(s.Position(), c.at + c.expected);
  }
  s.SetLimit(-1);
  s.SetPosition(100);
  uint8_t b[50];
  EXPECT_EQ(s.Read(b, 50), 50);
}

// After Discard the stage reads the stream below again: a change made under it shows.
TEST_F(BufferedStreamTest, DiscardForgetsWhatWasRead) {
  TCountingStream inner(Pattern(1000));
  TBufferedStream s(inner);
  uint8_t b = 0;
  ASSERT_EQ(s.Read(&b, 1), 1);
  inner.Data()[1] = static_cast<uint8_t>(inner.Data()[1] ^ 0xFF);
  const uint8_t changed = inner.Data()[1];
  uint8_t c = 0;
  s.Discard();
  ASSERT_EQ(s.Read(&c, 1), 1);
  EXPECT_EQ(c, changed);
}

// A block handed from one stage to the next over the same bytes serves the next one's reads
// inside it without a read below, and a read past it goes on below from the block's end. The
// block is handed on again while it is still the one read last: not once the stream below was
// moved elsewhere, whatever stands in the buffer.
TEST_F(BufferedStreamTest, BlockHandedToTheNextStage) {
  const std::vector<uint8_t> data = Pattern(3 * TBufferedStream::kBlockSize);
  TCountingStream inner(data);
  TBufferedStream first(inner);
  std::vector<uint8_t> got(100);
  first.SetPosition(1000);
  ASSERT_EQ(first.Read(got.data(), 100), 100);
  TBufferedStream::TBlock block = first.TakeBlock();
  ASSERT_TRUE(block.Bytes);
  EXPECT_EQ(block.Start, 1000);
  EXPECT_EQ(block.Length, TBufferedStream::kBlockSize);

  TBufferedStream second(inner);
  second.GiveBlock(std::move(block));
  const int readsBefore = inner.reads;
  second.SetPosition(5000);
  ASSERT_EQ(second.Read(got.data(), 100), 100);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 5000));
  EXPECT_EQ(inner.reads, readsBefore) << "inside the block handed on";
  TBufferedStream::TBlock again = second.TakeBlock();
  ASSERT_TRUE(again.Bytes) << "nothing was read below since it was given";

  TBufferedStream third(inner);
  third.GiveBlock(std::move(again));
  third.SetPosition(1000 + TBufferedStream::kBlockSize - 50);
  ASSERT_EQ(third.Read(got.data(), 100), 100);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 1000 + TBufferedStream::kBlockSize - 50));
  EXPECT_EQ(inner.reads, readsBefore + 1) << "past its end: one read below, from there";
  std::vector<uint8_t> large(TBufferedStream::kBlockSize + 10);
  third.SetPosition(0);
  ASSERT_EQ(third.Read(large.data(), static_cast<int32_t>(large.size())), static_cast<int32_t>(large.size()));
  EXPECT_FALSE(third.TakeBlock().Bytes) << "the stream below no longer stands behind the block";
}

}  // namespace
}  // namespace kv
