// The AES reading stage: decrypting as it is read or reading ahead on another thread gives the
// same bytes in the same order, the same giving back and the same outcome; each check that fails
// is told apart; progress is reported on the reading thread only; a stage dropped half-way leaves
// no thread behind.
#include "crypto/aes_read_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crypto/crypto_test_util.h"
#include "crypto/encryption.h"
#include "platform/thread.h"

namespace kv {
namespace {

using ByteVec = std::vector<uint8_t>;

const RawByteString kPassword = "correct horse";
constexpr int32_t kBlock = 65536;

TAesKeySource KeysOf(const RawByteString& password) {
  return {{reinterpret_cast<const uint8_t*>(password.data()), static_cast<uint32_t>(password.size())}, nullptr};
}

void Load(TMemoryStream& s, const ByteVec& data) {
  if (!data.empty()) s.Write(data.data(), static_cast<int32_t>(data.size()));
  s.SetPosition(0);
}

ByteVec Encrypt(int32_t mode, const ByteVec& plain) {
  TEncryption enc(kPassword, mode, kBlock);
  TMemoryStream src, dst;
  Load(src, plain);
  EXPECT_TRUE(enc.EncryptStream(src, dst, false));
  return ByteVec(dst.Memory(), dst.Memory() + dst.Size());
}

struct Outcome {
  bool opened = false;
  ByteVec delivered;  // every byte Read gave, re-reads after giving back included
  bool failed = false;
  bool authentic = false;
  TAesCheckFailure check = TAesCheckFailure::cfNone;
  int64_t sourceAt = 0;
  bool operator==(const Outcome&) const = default;
};

// Reads `stream` (cut after `available` bytes) in mode 3 through a stage in pieces of the sizes in
// turn, giving back 1000 bytes after every third piece and as much as the stage keeps after every
// sixth; drops the stage after `stopAfter` bytes,
// or else finishes it.
Outcome ReadStream(const ByteVec& stream, size_t available, int64_t aheadFrom, int32_t block, int64_t stopAfter = -1,
                   const RawByteString& password = kPassword) {
  TMemoryStream source;
  Load(source, ByteVec(stream.begin(), stream.begin() + static_cast<long>(available)));
  Outcome o;
  {
    std::atomic<TAesCheckFailure> noted = TAesCheckFailure::cfAuthentication;
    TAesReadStage stage(source, static_cast<int64_t>(stream.size()), 3, KeysOf(password),
                        {.BlockSize = block, .AheadFrom = aheadFrom, .NoteFailure = &noted});
    o.opened = stage.Open();
    if (aheadFrom == 0 || !o.opened) {
      EXPECT_FALSE(stage.ReadsAhead());
    } else if (ProcessorCount() > 1) {
      EXPECT_TRUE(stage.ReadsAhead());
    }
    const int32_t pieces[] = {1, 4095, 70000, 300, 200000, 17};
    ByteVec buf(200000);
    for (int n = 0; o.opened; ++n) {
      if (stopAfter >= 0 && static_cast<int64_t>(o.delivered.size()) >= stopAfter) return o;
      const int32_t got = stage.Read(buf.data(), pieces[n % 6]);
      o.delivered.insert(o.delivered.end(), buf.begin(), buf.begin() + got);
      if (got < pieces[n % 6]) break;
      if (n % 6 == 2) stage.Seek(-1000, TSeekOrigin::soCurrent);
      if (n % 6 == 5) stage.Seek(-TAesReadStage::kGiveBack, TSeekOrigin::soCurrent);
    }
    o.failed = stage.Failed();
    o.authentic = stage.Finish();
    o.check = stage.CheckFailure();
    EXPECT_EQ(noted, o.check);
  }
  o.sourceAt = source.Position();
  return o;
}

TEST(AesReadStage, ReadingAheadChangesNothing) {
  const ByteVec data = test::Pattern(3 << 20, 11);
  const ByteVec stream = Encrypt(3, data);
  auto flipped = [&](size_t at) {
    ByteVec b = stream;
    b[at] ^= 0x04;
    return b;
  };
  using F = TAesCheckFailure;
  struct Case {
    const char* name;
    ByteVec bytes;
    size_t available;
    bool opened, failed, authentic;
    F check;
  } cases[] = {
      {"intact", stream, stream.size(), true, false, true, F::cfNone},
      {"damaged ciphertext", flipped(stream.size() / 2), stream.size(), true, false, false, F::cfAuthentication},
      {"damaged code", flipped(stream.size() - 3), stream.size(), true, false, false, F::cfAuthentication},
      {"damaged verifier", flipped(17), stream.size(), false, false, false, F::cfPasswordCheck},
      {"body cut short", stream, stream.size() / 3, true, true, false, F::cfNone},
      {"code cut short", stream, stream.size() - 4, true, false, false, F::cfNone},
      {"header cut short", stream, 12, false, false, false, F::cfNone},
  };
  for (const Case& c : cases) {
    for (int32_t block : {kBlock, 4096}) {
      SCOPED_TRACE(testing::Message() << c.name << ", block " << block);
      const Outcome inOrder = ReadStream(c.bytes, c.available, 0, block);
      const Outcome ahead = ReadStream(c.bytes, c.available, 1, block);
      EXPECT_EQ(inOrder.opened, c.opened);
      EXPECT_EQ(inOrder.failed, c.failed);
      EXPECT_EQ(inOrder.authentic, c.authentic);
      EXPECT_EQ(inOrder.check, c.check);
      EXPECT_TRUE(ahead == inOrder);
      if (c.authentic) {
        EXPECT_EQ(inOrder.sourceAt, static_cast<int64_t>(stream.size()));
      }
    }
  }
  // every byte once when nothing is given back
  TMemoryStream source;
  Load(source, stream);
  TAesReadStage stage(source, static_cast<int64_t>(stream.size()), 3, KeysOf(kPassword), {.AheadFrom = 1});
  ASSERT_TRUE(stage.Open());
  EXPECT_EQ(stage.Size(), static_cast<int64_t>(data.size()));
  ByteVec all(data.size() + 10);
  EXPECT_EQ(stage.Read(all.data(), static_cast<int32_t>(all.size())), static_cast<int32_t>(data.size()));
  all.resize(data.size());
  EXPECT_TRUE(all == data);
  EXPECT_TRUE(stage.Finish());
}

// The key mode is the stage's own: a stream read in another mode, or with another password, fails
// its password check (in all but about 1 case in 65536, where the code then fails).
TEST(AesReadStage, WrongModeOrPasswordFailsThePasswordCheck) {
  const ByteVec plain = test::Pattern(5000, 3);
  for (int32_t written = 1; written <= 3; ++written) {
    const ByteVec stream = Encrypt(written, plain);
    for (int32_t read = 1; read <= 3; ++read) {
      SCOPED_TRACE(testing::Message() << "written " << written << ", read " << read);
      for (const RawByteString& password : {kPassword, RawByteString("correct horsE")}) {
        TMemoryStream source;
        Load(source, stream);
        TAesReadStage stage(source, static_cast<int64_t>(stream.size()), read, KeysOf(password), {});
        const bool right = read == written && password == kPassword;
        TMemoryStream out;
        std::vector<uint8_t> buffer(100);
        EXPECT_EQ(stage.Open() && stage.CopyTo(&out, buffer.data(), 100), right);
        if (right) {
          EXPECT_EQ(out.Size(), static_cast<int64_t>(plain.size()));
          EXPECT_EQ(stage.CheckFailure(), TAesCheckFailure::cfNone);
        } else {
          // the verifier, or in the rare case of a matching verifier the code
          EXPECT_NE(stage.CheckFailure(), TAesCheckFailure::cfNone);
        }
      }
    }
  }
}

// A reading stage opened through the object reads in the mode it is given, whatever the object's
// own, and leaves that mode as it was; its failed checks reach LastCheckFailure.
TEST(AesReadStage, OpenedThroughTEncryptionInTheGivenMode) {
  TEncryption enc(kPassword, 1, 64);
  const auto stream = Encrypt(3, test::Pattern(500, 4));
  struct Case {
    const char* name;
    int32_t mode;
    size_t flip;  // byte flipped, or 0
    bool ok;
    TEncryption::TCheckFailure check;
  } cases[] = {
      {"its own mode", 3, 0, true, TEncryption::TCheckFailure::cfNone},
      {"another mode", 2, 0, false, TEncryption::TCheckFailure::cfPasswordCheck},
      {"mode 0 picks by password length (13 bytes: 1)", 0, 0, false, TEncryption::TCheckFailure::cfPasswordCheck},
      {"damaged code", 3, stream.size() - 1, false, TEncryption::TCheckFailure::cfAuthentication},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = stream;
    if (c.flip) bytes[c.flip] ^= 1;
    TMemoryStream src, out;
    Load(src, bytes);
    const auto stage = enc.OpenReadStage(src, static_cast<int64_t>(bytes.size()), c.mode, {});
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(stage->Open() && stage->CopyTo(&out, buffer.data(), 64), c.ok);
    // a wrong mode's verifier matches about once in 65536 streams: its code fails then
    if (c.check != TEncryption::TCheckFailure::cfPasswordCheck ||
        enc.LastCheckFailure() != TEncryption::TCheckFailure::cfAuthentication) {
      EXPECT_EQ(enc.LastCheckFailure(), c.check);
    }
    EXPECT_EQ(enc.KeyMode(), 1);
  }
}

// Progress counts the body bytes taken in, once per block, on the thread that reads the stage,
// also when blocks are read ahead on another.
TEST(AesReadStage, ProgressOnTheReadingThreadOnly) {
  const ByteVec plain = test::Pattern(300000, 5);
  const ByteVec stream = Encrypt(3, plain);
  for (int64_t aheadFrom : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(aheadFrom);
    std::vector<int64_t> counts;
    bool elsewhere = false;
    const std::thread::id reader = std::this_thread::get_id();
    const TFileProgressEvent progress = [&](TFileAction action, int64_t count, bool speedLimit) {
      EXPECT_EQ(action, TFileAction::acDecrypt);
      EXPECT_TRUE(speedLimit);
      elsewhere = elsewhere || std::this_thread::get_id() != reader;
      counts.push_back(count);
    };
    TMemoryStream source, out;
    Load(source, stream);
    TAesReadStage stage(source, static_cast<int64_t>(stream.size()), 3, KeysOf(kPassword),
                        {.BlockSize = 100000, .AheadFrom = aheadFrom, .Progress = &progress, .SpeedLimit = true});
    ASSERT_TRUE(stage.Open());
    ByteVec buffer(4096);
    ASSERT_TRUE(stage.CopyTo(&out, buffer.data(), static_cast<uint32_t>(buffer.size())));
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(counts, (std::vector<int64_t>{100000, 200000, 300000}));
  }
}

// A stage dropped half-way (a cancelled member, a failed write) stops the thread reading ahead,
// and a destination that drops bytes or throws fails the copy.
TEST(AesReadStage, DroppedHalfWayOrFailedDestination) {
  const ByteVec stream = Encrypt(3, test::Pattern(2 << 20, 12));
  for (int64_t stop : {int64_t{0}, int64_t{1}, int64_t{300000}, int64_t{2 << 20}}) {
    SCOPED_TRACE(stop);
    const Outcome ahead = ReadStream(stream, stream.size(), 1, 4096, stop);
    const Outcome inOrder = ReadStream(stream, stream.size(), 0, 4096, stop);
    EXPECT_TRUE(ahead.delivered == inOrder.delivered);
  }
  class TShortWrite : public TMemoryStream {
   public:
    explicit TShortWrite(bool throws) : FThrows(throws) {}
    int32_t Write(const void* buffer, int32_t count) override {
      if (Size() > 100000) {
        if (FThrows) throw std::runtime_error("write failed");
        return TMemoryStream::Write(buffer, count - 1);
      }
      return TMemoryStream::Write(buffer, count);
    }

   private:
    bool FThrows;
  };
  for (bool throws : {false, true}) {
    for (int64_t aheadFrom : {int64_t{0}, int64_t{1}}) {
      SCOPED_TRACE(testing::Message() << "throws " << throws << ", ahead " << aheadFrom);
      TMemoryStream source;
      Load(source, stream);
      TShortWrite out(throws);
      TAesReadStage stage(source, static_cast<int64_t>(stream.size()), 3, KeysOf(kPassword),
                          {.AheadFrom = aheadFrom});
      ASSERT_TRUE(stage.Open());
      ByteVec buffer(8192);
      EXPECT_FALSE(stage.CopyTo(&out, buffer.data(), static_cast<uint32_t>(buffer.size())));
      EXPECT_EQ(stage.CheckFailure(), TAesCheckFailure::cfNone);
    }
  }
}

}  // namespace
}  // namespace kv
