// The decrypting reader, decrypting as it is read or reading ahead on another thread: the same
// bytes in the same order, the same giving back, the same outcome, and no wait left behind when
// the reader is dropped half-way.
#include "workers/decrypting_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/thread.h"
#include "workers/member_fixtures.h"

namespace kv {
namespace {

using namespace test;

struct Outcome {
  ByteVec delivered;  // every byte Read gave, re-reads after giving back included
  bool failed = false;
  bool authentic = false;
  int64_t sourceAt = 0;
  bool operator==(const Outcome&) const = default;
};

// Reads the body of `stream` (cut after `available` bytes) in pieces of the sizes in turn, giving
// back 1000 bytes after every third piece; drops the reader after `stopAfter` bytes, or else
// finishes it.
Outcome ReadBody(const ByteVec& stream, size_t available, int64_t aheadFrom, int32_t block,
                 int64_t stopAfter = -1) {
  TMemoryStream source;
  Load(source, ByteVec(stream.begin(), stream.begin() + static_cast<long>(available)));
  TEncryption decryptor(kPassword, 3, kBlock);
  Outcome o;
  EXPECT_TRUE(decryptor.ReadHeader(source));
  const int64_t body = static_cast<int64_t>(stream.size()) - decryptor.GetHeaderSize() - decryptor.GetTrailerSize();
  {
    TDecryptingReader reader(source, decryptor, body, block, aheadFrom);
    if (aheadFrom > 0 && ProcessorCount() > 1) {
      EXPECT_TRUE(reader.ReadsAhead());
    }
    if (aheadFrom == 0) {
      EXPECT_FALSE(reader.ReadsAhead());
    }
    const int32_t pieces[] = {1, 4095, 70000, 300, 200000, 17};
    std::vector<uint8_t> buf(200000);
    for (int n = 0;; ++n) {
      if (stopAfter >= 0 && static_cast<int64_t>(o.delivered.size()) >= stopAfter) return o;
      const int32_t got = reader.Read(buf.data(), pieces[n % 6]);
      o.delivered.insert(o.delivered.end(), buf.begin(), buf.begin() + got);
      if (got < pieces[n % 6]) break;
      if (n % 3 == 2) reader.Seek(-1000, TSeekOrigin::soCurrent);
    }
    o.failed = reader.Failed();
    o.authentic = reader.Finish();
  }
  o.sourceAt = source.Position();
  return o;
}

TEST(DecryptingReader, ReadingAheadChangesNothing) {
  const ByteVec data = Noise(3 << 20, 11);
  TEncryption writer(kPassword, 3, kBlock);
  const ByteVec stream = Encrypt(writer, data);
  ByteVec flipped = stream;
  flipped[stream.size() / 2] ^= 0x04;
  struct Case {
    const char* name;
    const ByteVec& bytes;
    size_t available;
    bool failed, authentic;
  } cases[] = {
      {"intact", stream, stream.size(), false, true},
      {"damaged ciphertext", flipped, flipped.size(), false, false},
      {"body cut short", stream, stream.size() / 3, true, false},
      {"authentication code cut short", stream, stream.size() - 4, false, false},
  };
  for (const Case& c : cases) {
    for (int32_t block : {kBlock, 4096}) {
      SCOPED_TRACE(testing::Message() << c.name << ", block " << block);
      const Outcome inOrder = ReadBody(c.bytes, c.available, 0, block);
      const Outcome ahead = ReadBody(c.bytes, c.available, 1, block);
      EXPECT_EQ(inOrder.failed, c.failed);
      EXPECT_EQ(inOrder.authentic, c.authentic);
      EXPECT_TRUE(ahead == inOrder);
      if (c.authentic) {
        EXPECT_EQ(inOrder.sourceAt, static_cast<int64_t>(stream.size()));
      }
    }
  }
  // every byte once when nothing is given back
  TMemoryStream source;
  Load(source, stream);
  TEncryption decryptor(kPassword, 3, kBlock);
  ASSERT_TRUE(decryptor.ReadHeader(source));
  TDecryptingReader reader(source, decryptor, static_cast<int64_t>(data.size()), kBlock, 1);
  ByteVec all(data.size() + 10);
  EXPECT_EQ(reader.Read(all.data(), static_cast<int32_t>(all.size())), static_cast<int32_t>(data.size()));
  all.resize(data.size());
  EXPECT_EQ(all, data);
  EXPECT_TRUE(reader.Finish());
}

// A reader dropped half-way (a cancelled member, a failed write) stops the thread reading ahead.
TEST(DecryptingReader, DroppedHalfWay) {
  TEncryption writer(kPassword, 3, kBlock);
  const ByteVec stream = Encrypt(writer, Noise(2 << 20, 12));
  for (int64_t stop : {int64_t{0}, int64_t{1}, int64_t{300000}, int64_t{2 << 20}}) {
    SCOPED_TRACE(stop);
    const Outcome ahead = ReadBody(stream, stream.size(), 1, 4096, stop);
    const Outcome inOrder = ReadBody(stream, stream.size(), 0, 4096, stop);
    EXPECT_TRUE(ahead.delivered == inOrder.delivered);
  }
}

}  // namespace
}  // namespace kv
