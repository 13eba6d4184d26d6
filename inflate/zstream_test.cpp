#include "inflate/zstream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "testsupport/deflate.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

using test::RawDeflate;

// Compressible but not trivially so: a few distinct byte runs.
Bytes Sample(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((rng() % 7) + 'a');
  return b;
}

Bytes Random(size_t n, uint32_t seed = 2) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// A memory stream that counts how far into it any read has reached.
class WatchedStream : public TMemoryStream {
 public:
  int32_t Read(void* buffer, int32_t count) override {
    const int32_t n = TMemoryStream::Read(buffer, count);
    furthest = std::max(furthest, Position());
    ++reads;
    return n;
  }
  int64_t furthest = 0;
  int reads = 0;
};

void Fill(TMemoryStream& s, const Bytes& prefix, const Bytes& body, const Bytes& suffix) {
  s.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
  s.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  s.WriteBuffer(suffix.data(), static_cast<int64_t>(suffix.size()));
  s.SetPosition(static_cast<int64_t>(prefix.size()));
}

// Reads blocks of blockSize until the first short read; returns the data and the read sizes.
Bytes ReadAll(TZDecompressionStream& z, int32_t blockSize, std::vector<int32_t>* sizes = nullptr) {
  Bytes out, block(static_cast<size_t>(blockSize));
  for (;;) {
    const int32_t n = z.Read(block.data(), blockSize);
    if (sizes) sizes->push_back(n);
    out.insert(out.end(), block.begin(), block.begin() + n);
    if (n < blockSize) return out;
  }
}

// Every case runs through both inflaters; one this build lacks is reported as skipped.
class ZDecompressionStream : public ::testing::TestWithParam<TInflateBackEnd> {
 protected:
  void SetUp() override {
    if (!InflateBackEndAvailable(GetParam())) GTEST_SKIP() << "ISA-L unavailable: this build has zlib only";
    FSaved = InflateBackEnd();
    SetInflateBackEndForTesting(GetParam());
  }
  void TearDown() override { SetInflateBackEndForTesting(FSaved); }

 private:
  TInflateBackEnd FSaved = TInflateBackEnd::ibZlib;
};

TEST_P(ZDecompressionStream, InflatesAndLeavesSourceJustBehindTheDeflateData) {
  struct Case {
    const char* name;
    Bytes data;
    size_t prefix;
    size_t suffix;
    int32_t block;
  };
  const Case cases[] = {
      {"empty data", {}, 0, 0, 4096},
      {"empty data with trailing bytes", {}, 3, 40, 4096},
      {"small member between others", Sample(1000), 30, 50, 4096},
      {"block multiple", Sample(3 * 4096), 0, 20, 4096},
      {"more input than one 64 KiB buffer", Random(200000), 17, 100, 65536},
      {"ends inside a later input buffer", Random(150000, 9), 5, 70000, 524288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = RawDeflate(c.data);
    TMemoryStream src;
    Fill(src, Bytes(c.prefix, 0xAA), packed, Bytes(c.suffix, 0x55));
    TZDecompressionStream z(src, static_cast<int64_t>(packed.size() + c.suffix), -15);
    std::vector<int32_t> sizes;
    EXPECT_EQ(ReadAll(z, c.block, &sizes), c.data);
    EXPECT_EQ(src.Position(), static_cast<int64_t>(c.prefix + packed.size()));
    // Every later read gives 0 and leaves the source where it is.
    uint8_t more[16];
    EXPECT_EQ(z.Read(more, sizeof more), 0);
    EXPECT_EQ(src.Position(), static_cast<int64_t>(c.prefix + packed.size()));
  }
}

TEST_P(ZDecompressionStream, EmptyOutputAndExactBlockMultiplesEndWithAZeroRead) {
  {
    TMemoryStream src;
    Fill(src, {}, RawDeflate({}), {});
    TZDecompressionStream z(src, 0, -15);
    uint8_t b[8];
    EXPECT_EQ(z.Read(b, sizeof b), 0);
  }
  {
    const Bytes data = Sample(4 * 8192);
    TMemoryStream src;
    Fill(src, {}, RawDeflate(data), {});
    TZDecompressionStream z(src, 0, -15);
    std::vector<int32_t> sizes;
    EXPECT_EQ(ReadAll(z, 8192, &sizes), data);
    EXPECT_EQ(sizes, (std::vector<int32_t>{8192, 8192, 8192, 8192, 0}));
  }
}

// Highly compressible data end in long matches: when one block fills up, the inflater may already
// have taken every input byte yet still hold output. That output belongs to the next read.
TEST_P(ZDecompressionStream, OutputHeldByTheInflaterAfterTheLastInputIsStillRead) {
  for (size_t size : {size_t{65537}, size_t{1} << 20, (size_t{4} << 20) + 1}) {
    SCOPED_TRACE(size);
    const Bytes data(size, 0);
    TMemoryStream src;
    Fill(src, {}, RawDeflate(data), {});
    TZDecompressionStream z(src, static_cast<int64_t>(src.Size()), -15);
    EXPECT_EQ(ReadAll(z, 65536), data);
  }
}

// Stored blocks of the given sizes (not final), as raw deflate writes them.
Bytes StoredBlocks(const std::vector<size_t>& sizes, uint32_t seed = 3) {
  Bytes out;
  for (size_t n : sizes) {
    const Bytes data = Random(n, seed++);
    out.insert(out.end(), {0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                           static_cast<uint8_t>(~n >> 8)});
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// A piece of 64 KiB input that gives no output (empty blocks) is not the end of the data.
TEST_P(ZDecompressionStream, InputWithoutOutputIsNotTheEnd) {
  const Bytes tail = Sample(3000);
  Bytes packed = StoredBlocks(std::vector<size_t>(14000, 0));  // 70,000 bytes of empty blocks
  const Bytes last = RawDeflate(tail);
  packed.insert(packed.end(), last.begin(), last.end());
  TMemoryStream src;
  Fill(src, {}, packed, Bytes(100, 0x55));
  TZDecompressionStream z(src, static_cast<int64_t>(packed.size() + 100), -15);
  EXPECT_EQ(ReadAll(z, 4096), tail);
  EXPECT_EQ(src.Position(), static_cast<int64_t>(packed.size()));
}

// A compressed block whose header or end falls around the end of the first 64 KiB piece of input,
// followed by other bytes: the inflater must wait for the rest of a header cut by the piece, and
// bytes it took ahead from the next piece all go back to the source.
TEST_P(ZDecompressionStream, BlockAroundAPieceBoundary) {
  const Bytes tail = Sample(5000, 7);
  const Bytes last = RawDeflate(tail);
  const int64_t lastSize = static_cast<int64_t>(last.size());
  struct Case {
    const char* name;
    int64_t lastStart;  // where the compressed block starts, relative to the end of the piece
  };
  const Case cases[] = {
      {"header cut after one byte", -1},       {"header cut after ten bytes", -10},
      {"header cut after 40 bytes", -40},      {"ends one byte before the piece", -lastSize - 1},
      {"ends with the piece", -lastSize},      {"ends one byte after the piece", -lastSize + 1},
      {"ends 7 bytes after the piece", -lastSize + 7}, {"ends 9 bytes after the piece", -lastSize + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // a stored block fills the first piece up to where the compressed block must start
    const size_t storedData = static_cast<size_t>(65536 + c.lastStart - 5);
    Bytes packed = StoredBlocks({storedData});
    packed.insert(packed.end(), last.begin(), last.end());
    ASSERT_EQ(static_cast<int64_t>(packed.size()), 65536 + c.lastStart + lastSize);
    Bytes want(packed.begin() + 5, packed.begin() + 5 + static_cast<std::ptrdiff_t>(storedData));
    want.insert(want.end(), tail.begin(), tail.end());
    WatchedStream src;
    Fill(src, Bytes(4, 9), packed, Bytes(70000, 0x55));
    TZDecompressionStream z(src, static_cast<int64_t>(packed.size() + 70000), -15);
    EXPECT_EQ(ReadAll(z, 65536), want);
    EXPECT_EQ(src.Position(), static_cast<int64_t>(4 + packed.size()));
    uint8_t more[16];
    EXPECT_EQ(z.Read(more, sizeof more), 0);
    EXPECT_EQ(src.Position(), static_cast<int64_t>(4 + packed.size()));
  }
}

TEST_P(ZDecompressionStream, NeverReadsBeyondTheGivenLength) {
  const Bytes data = Random(300000, 4);
  const Bytes packed = RawDeflate(data);
  struct Case {
    const char* name;
    int64_t length;
  };
  const Case cases[] = {{"whole data", static_cast<int64_t>(packed.size())},
                        {"cut after two buffers", 2 * 65536 + 100},
                        {"cut inside the first buffer", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedStream src;
    Fill(src, Bytes(10, 1), packed, Bytes(70000, 2));
    TZDecompressionStream z(src, c.length, -15);
    const Bytes out = ReadAll(z, 65536);
    EXPECT_LE(src.furthest, 10 + c.length);
    if (c.length == static_cast<int64_t>(packed.size())) {
      EXPECT_EQ(out, data);
    } else {
      // Cut data end without an exception; what came out is a true prefix.
      ASSERT_LT(out.size(), data.size());
      EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
      EXPECT_EQ(src.Position(), 10 + c.length);
    }
  }
}

TEST_P(ZDecompressionStream, ZeroLengthMeansTheWholeSizeOfTheSource) {
  // The limit is the source's whole size, even though the data start further in.
  const Bytes data = Sample(5000);
  const Bytes packed = RawDeflate(data);
  TMemoryStream src;
  Fill(src, Bytes(1000, 7), packed, {});
  TZDecompressionStream z(src, 0, -15);
  EXPECT_EQ(ReadAll(z, 1024), data);
}

TEST_P(ZDecompressionStream, SourceMovedBetweenReadsIsPutBack) {
  const Bytes data = Random(100000, 5);
  const Bytes packed = RawDeflate(data);
  TMemoryStream src;
  Fill(src, {}, packed, {});
  TZDecompressionStream z(src, 0, -15);
  Bytes out(data.size());
  ASSERT_EQ(z.Read(out.data(), 1000), 1000);
  src.SetPosition(3);
  ASSERT_EQ(z.Read(out.data() + 1000, static_cast<int32_t>(data.size() - 1000)),
            static_cast<int32_t>(data.size() - 1000));
  EXPECT_EQ(out, data);
}

TEST_P(ZDecompressionStream, DamagedDataRaiseDataError) {
  const Bytes text = Sample(20000, 11);
  // a stored block's length must be followed by its complement
  Bytes badStored = StoredBlocks({5, 1000});
  badStored[3] ^= 1;
  struct Case {
    const char* name;
    Bytes packed;
  };
  const Case cases[] = {
      // block type 3 does not exist in deflate
      {"invalid block type", {0x07, 0x00, 0x00, 0x00}},
      {"stored block length without its complement", badStored},
      {"distance too far back", RawDeflate(text, 6, Bytes(text.begin(), text.begin() + 4000))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream src;
    Fill(src, {}, c.packed, {});
    TZDecompressionStream z(src, 0, -15);
    Bytes b(65536);
    try {
      while (z.Read(b.data(), static_cast<int32_t>(b.size())) == static_cast<int32_t>(b.size())) {
      }
      ADD_FAILURE() << "no exception";
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message(), u"data error");
    }
  }
}

TEST_P(ZDecompressionStream, SourceEndingEarlyGivesWhatWasProduced) {
  const Bytes data = Random(50000, 6);
  Bytes packed = RawDeflate(data);
  packed.resize(packed.size() / 2);
  TMemoryStream src;
  Fill(src, {}, packed, {});
  TZDecompressionStream z(src, 1 << 20, -15);
  const Bytes out = ReadAll(z, 65536);
  ASSERT_LT(out.size(), data.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

// Deflate data that stop inside a block, because the source or the length runs out, are no whole
// data: the adaptor ends short without an exception, says the data have not ended, leaves the
// source at the cut and has given a prefix of the whole output. Where exactly the output stops is
// the inflater's own: zlib gives every symbol whose bits it has, ISA-L looks several symbols up at
// once and holds back those whose lookup would reach past its input (here, cut at 20 bytes, zlib
// gives 4,130 bytes and ISA-L 4,129).
TEST_P(ZDecompressionStream, DataCutInsideABlockEndUnfinished) {
  // A dynamic block (literal zero, then matches of it: 4,213 zero bytes), then an empty final
  // block. The first 20 bytes stop 5 bits behind a whole literal.
  const Bytes whole = {0xec, 0xc1, 0x31, 0x01, 0x00, 0x00, 0x00, 0xc2, 0x20, 0xfb, 0xa7,
                       0x5e, 0x0a, 0x3f, 0x60, 0x00, 0x00, 0x00, 0x00, 0x3b, 0x68, 0x00};
  const Bytes want(4213, 0);
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    for (bool byLength : {false, true}) {
      if (byLength && cut == 0) continue;  // length 0 means no limit
      SCOPED_TRACE(testing::Message() << "first " << cut << " bytes, cut by the " << (byLength ? "length" : "source"));
      const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      TMemoryStream src;
      Fill(src, Bytes(3, 0x11), part, byLength ? Bytes(50, 0x22) : Bytes{});
      TZDecompressionStream z(src, byLength ? static_cast<int64_t>(cut) : 0, -15);
      const Bytes out = ReadAll(z, 1000);
      ASSERT_LE(out.size(), want.size());
      EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin()));
      EXPECT_EQ(src.Position(), static_cast<int64_t>(3 + cut));
      if (cut == whole.size()) {
        EXPECT_EQ(out.size(), want.size());
        EXPECT_TRUE(z.Ended());
      } else {
        EXPECT_FALSE(z.Ended());  // even at 21 bytes, with every byte out but the final block's end missing
      }
      uint8_t more[16];
      EXPECT_EQ(z.Read(more, sizeof more), 0);
      EXPECT_EQ(src.Position(), static_cast<int64_t>(3 + cut));
    }
  }
}

TEST_P(ZDecompressionStream, ZlibFormatWithDefaultWindowBits) {
  const Bytes data = Sample(3000);
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  Bytes packed(len);
  ASSERT_EQ(compress(packed.data(), &len, data.data(), static_cast<uLong>(data.size())), Z_OK);
  packed.resize(len);
  TMemoryStream src;
  Fill(src, {}, packed, {});
  TZDecompressionStream z(src);
  EXPECT_EQ(ReadAll(z, 4096), data);
}

TEST_P(ZDecompressionStream, WritingAndPositioningAreRefused) {
  TMemoryStream src;
  Fill(src, {}, RawDeflate(Sample(10)), {});
  TZDecompressionStream z(src, 0, -15);
  const uint8_t b[4] = {};
  const Bytes v(4);
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    try {
      if (form == 0) z.Write(b, 4);
      if (form == 1) z.Write(v, 0, 4);
      if (form == 2) z.Seek(5, TSeekOrigin::soBeginning);
      FAIL() << "no exception";
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message(), u"Invalid ZStream operation!");
    }
  }
}

TEST_P(ZDecompressionStream, ReadAtOffsetAndRefillNotification) {
  const Bytes data = Random(140000, 8);
  const Bytes packed = RawDeflate(data);
  TMemoryStream src;
  Fill(src, {}, packed, {});
  TZDecompressionStream z(src, 0, -15);
  int refills = 0;
  z.SetOnProgress([&](TCustomZStream&) { ++refills; });
  Bytes out(data.size() + 10);
  EXPECT_EQ(z.Read(out, 10, static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 10));
  EXPECT_EQ(refills, static_cast<int>((packed.size() + 65535) / 65536));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ZDecompressionStream,
                         ::testing::Values(TInflateBackEnd::ibZlib, TInflateBackEnd::ibIsal),
                         [](const ::testing::TestParamInfo<TInflateBackEnd>& info) {
                           return info.param == TInflateBackEnd::ibZlib ? "Zlib" : "Isal";
                         });

}  // namespace
}  // namespace kv
