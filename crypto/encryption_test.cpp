// The encryption stream layer: key-mode rule, stream layout and round trips, progress reports,
// detection of wrong passwords and damaged streams, and failures that must end in false.
#include "crypto/encryption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "crypto/crypto_test_util.h"
#include "platform/stream.h"

namespace kv {
namespace {

using test::ToHex;

struct Report {
  TFileAction action;
  int64_t count;
  bool speedLimit;
};

RawByteString Pwd(size_t n) {
  RawByteString s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('!' + (i * 7) % 90);
  return s;
}

void Load(TMemoryStream& s, const std::vector<uint8_t>& data) {
  if (!data.empty()) s.Write(data.data(), static_cast<int32_t>(data.size()));
  s.SetPosition(0);
}

std::vector<uint8_t> Contents(TMemoryStream& s) { return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()); }

std::vector<uint8_t> Encrypt(TEncryption& enc, const std::vector<uint8_t>& plain) {
  TMemoryStream src;
  Load(src, plain);
  TMemoryStream dst;
  EXPECT_TRUE(enc.EncryptStream(src, dst, false));
  return Contents(dst);
}

// Decrypts a whole stream; returns the result and what was written.
std::pair<bool, std::vector<uint8_t>> Decrypt(TEncryption& dec, const std::vector<uint8_t>& stream,
                                              int64_t length = -1) {
  TMemoryStream src;
  Load(src, stream);
  TMemoryStream dst;
  const bool ok = dec.DecryptStream(src, &dst, length < 0 ? static_cast<int64_t>(stream.size()) : length, false);
  return {ok, Contents(dst)};
}

TEST(TCryptKeyMode, RuleFromValueOrPasswordLength) {
  struct Case {
    size_t passwordLength;
    int32_t assigned;
    int32_t mode;
  };
  const Case cases[] = {
      {0, 0, 1},  {31, 0, 1},  {32, 0, 2},  {47, 0, 2}, {48, 0, 3}, {128, 0, 3},
      {200, 0, 3},  // cut to 128 bytes, still mode 3
      {31, -1, 1}, {32, 4, 2}, {48, 99, 3},
      {5, 1, 1},  {5, 2, 2},   {5, 3, 3},   {200, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("password " + std::to_string(c.passwordLength) + ", assigned " + std::to_string(c.assigned));
    TCrypt crypt(Pwd(c.passwordLength), 1, 64);
    crypt.SetKeyMode(c.assigned);
    EXPECT_EQ(crypt.KeyMode(), c.mode);
    EXPECT_EQ(crypt.GetHeaderSize(), 4 * c.mode + 6);
    EXPECT_EQ(crypt.GetTrailerSize(), 10);
    TCrypt made(Pwd(c.passwordLength), c.assigned, 64);  // the constructor applies the same rule
    EXPECT_EQ(made.KeyMode(), c.mode);
  }
}

TEST(TEncryption, RoundTripInEveryModeAndAroundTheBufferSize) {
  constexpr int32_t kBuf = 100;
  for (int32_t mode = 1; mode <= 3; ++mode) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{kBuf - 1}, size_t{kBuf}, size_t{kBuf + 1}, size_t{3 * kBuf},
                          size_t{1000 + 37}}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(length) + " bytes");
      TEncryption enc("pass word", mode, kBuf);
      const auto plain = test::Pattern(length, static_cast<uint32_t>(length));
      const auto stream = Encrypt(enc, plain);
      ASSERT_EQ(stream.size(), length + enc.GetHeaderSize() + 10);
      // Ciphertext is not the plaintext.
      if (length > 8) {
        EXPECT_NE(ToHex(stream.data() + enc.GetHeaderSize(), 8), ToHex(plain.data(), 8));
      }
      TEncryption dec("pass word", mode, 64);  // another buffer size reads it just as well
      const auto [ok, out] = Decrypt(dec, stream);
      EXPECT_TRUE(ok);
      EXPECT_EQ(ToHex(out), ToHex(plain));
    }
  }
}

TEST(TEncryption, ProgressCountsBodyBytesOncePerPass) {
  struct Case {
    const char* name;
    size_t length;
    std::vector<int64_t> encrypt;  // running totals reported by EncryptStream
    std::vector<int64_t> decrypt;  // and by DecryptStream
  };
  const Case cases[] = {
      {"empty source: one pass with 0", 0, {0}, {0}},
      {"exact multiple: one more read of 0 bytes", 200, {100, 200, 200}, {100, 200}},
      {"partial last pass", 250, {100, 200, 250}, {100, 200, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Report> reports;
    TEncryption enc("secret", 2, 100);
    enc.SetOnProgress([&](TFileAction a, int64_t n, bool s) { reports.push_back({a, n, s}); });
    const auto plain = test::Pattern(c.length);
    TMemoryStream src;
    Load(src, plain);
    TMemoryStream dst;
    ASSERT_TRUE(enc.EncryptStream(src, dst, true));
    ASSERT_EQ(reports.size(), c.encrypt.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].action, TFileAction::acEncrypt);
      EXPECT_EQ(reports[i].count, c.encrypt[i]);
      EXPECT_TRUE(reports[i].speedLimit);
    }
    reports.clear();
    dst.SetPosition(0);
    TMemoryStream out;
    ASSERT_TRUE(enc.DecryptStream(dst, &out, dst.Size(), false));
    ASSERT_EQ(reports.size(), c.decrypt.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].action, TFileAction::acDecrypt);
      EXPECT_EQ(reports[i].count, c.decrypt[i]);
      EXPECT_FALSE(reports[i].speedLimit);
    }
    EXPECT_EQ(dst.Position(), dst.Size());
    EXPECT_EQ(out.Size(), static_cast<int64_t>(c.length));
  }
}

TEST(TEncryption, LongPasswordActsAsItsFirst128Bytes) {
  const RawByteString longPwd = Pwd(200);
  TEncryption enc(longPwd, 0, 64);
  EXPECT_EQ(enc.KeyMode(), 3);
  const auto plain = test::Pattern(300);
  const auto stream = Encrypt(enc, plain);
  TEncryption cut(longPwd.substr(0, 128), 3, 64);
  EXPECT_TRUE(Decrypt(cut, stream).first);
  TEncryption shorter(longPwd.substr(0, 127), 3, 64);
  EXPECT_FALSE(Decrypt(shorter, stream).first);
}

TEST(TEncryption, EachStreamGetsAFreshSaltAndBothDecrypt) {
  TEncryption enc("same", 1, 64);
  const auto plain = test::Pattern(50);
  const auto a = Encrypt(enc, plain);
  const auto b = Encrypt(enc, plain);
  EXPECT_NE(ToHex(a.data(), 8), ToHex(b.data(), 8));
  EXPECT_NE(ToHex(a), ToHex(b));
  EXPECT_TRUE(Decrypt(enc, a).first);
  EXPECT_TRUE(Decrypt(enc, b).first);
}

TEST(TEncryption, CheckingWithoutDestination) {
  TEncryption enc("check", 3, 64);
  const auto stream = Encrypt(enc, test::Pattern(500));
  TMemoryStream src;
  Load(src, stream);
  EXPECT_TRUE(enc.DecryptStream(src, nullptr, static_cast<int64_t>(stream.size()), false));
  EXPECT_EQ(src.Position(), static_cast<int64_t>(stream.size()));
  auto damaged = stream;
  damaged[30] ^= 1;
  TMemoryStream bad;
  Load(bad, damaged);
  EXPECT_FALSE(enc.DecryptStream(bad, nullptr, static_cast<int64_t>(damaged.size()), false));
}

TEST(TEncryption, DamageIsDetectedWhereTheFormatAllows) {
  // Mode 1: salt 0..7, verifier 8..9, body 10..109, code 110..119.
  TEncryption enc("damage", 1, 32);
  const auto plain = test::Pattern(100);
  const auto stream = Encrypt(enc, plain);
  ASSERT_EQ(stream.size(), 120u);
  for (size_t pos = 0; pos < stream.size(); ++pos) {
    SCOPED_TRACE("byte " + std::to_string(pos));
    auto damaged = stream;
    damaged[pos] ^= 0x40;
    const auto [ok, out] = Decrypt(enc, damaged);
    EXPECT_FALSE(ok);
    if (pos == 8 || pos == 9) {
      EXPECT_TRUE(out.empty()) << "a wrong verifier stops before the body";
    } else if (pos >= 10) {
      // Body or code: found only at the end, after the whole body was written.
      ASSERT_EQ(out.size(), plain.size());
      if (pos < 110) {
        auto expected = plain;
        expected[pos - 10] ^= 0x40;  // counter mode: the flip shows in the same plaintext byte
        EXPECT_EQ(ToHex(out), ToHex(expected));
      }
    }
  }
}

// Keys prepared in a batch must decrypt exactly what a derivation of its own decrypts: each serves
// one stream, only under the key mode it was made for, and a stream whose salt was not prepared
// still derives its key. Streams read with ReadHeader take them as DecryptStream does.
TEST(TEncryption, PreparedKeysServeOneStreamEachUnderTheirMode) {
  TEncryption enc("prepared", 2, 64);
  std::vector<std::vector<uint8_t>> plains, streams;
  for (int i = 0; i < 10; ++i) {
    plains.push_back(test::Pattern(30 + i, i + 1));
    streams.push_back(Encrypt(enc, plains.back()));
  }
  TEncryption dec("prepared", 2, 64);
  TAesKeyCache cache("prepared", 8);
  cache.SetWorkers(1);
  dec.SetKeyCache(&cache);
  std::vector<const uint8_t*> salts;
  for (int i = 0; i < 10; ++i) salts.push_back(streams[i].data());  // the salt opens the stream
  // more than fit: the first BatchSize() are prepared
  cache.Prepare(2, salts.data(), static_cast<uint32_t>(salts.size()));
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cache.Has(salts[i], 2), i < static_cast<int>(cache.BatchSize()));
    if (i % 2 == 0) {
      const auto [ok, out] = Decrypt(dec, streams[i]);
      EXPECT_TRUE(ok);
      EXPECT_EQ(ToHex(out), ToHex(plains[i]));
    } else {
      TMemoryStream src;
      Load(src, streams[i]);
      ASSERT_TRUE(dec.ReadHeader(src));
      std::vector<uint8_t> body(streams[i].begin() + 14, streams[i].end() - 10);
      dec.DecryptBlock(body.data(), static_cast<uint32_t>(body.size()));
      src.SetPosition(static_cast<int64_t>(streams[i].size()) - 10);
      EXPECT_TRUE(dec.ReadTrailer(src));
      EXPECT_EQ(ToHex(body), ToHex(plains[i]));
    }
    EXPECT_FALSE(cache.Has(salts[i], 2));  // used up
  }
  // prepared under mode 2, asked under mode 3: not taken, and the stream fails as it should
  cache.Prepare(2, salts.data(), 1);
  dec.SetKeyMode(3);
  EXPECT_FALSE(Decrypt(dec, streams[0]).first);
  EXPECT_TRUE(cache.Has(salts[0], 2));
  // a wrong password's prepared keys fail like its own derivations
  TEncryption wrong("prepareD", 2, 64);
  TAesKeyCache wrongCache("prepareD", 8);
  wrong.SetKeyCache(&wrongCache);
  wrongCache.Prepare(2, salts.data(), 2);
  EXPECT_FALSE(Decrypt(wrong, streams[0]).first);
  EXPECT_FALSE(Decrypt(wrong, streams[1]).first);
}

TEST(TEncryption, WrongPasswordOrModeFails) {
  TEncryption enc("right", 3, 64);
  const auto stream = Encrypt(enc, test::Pattern(80));
  TEncryption wrong("wrong", 3, 64);
  EXPECT_FALSE(Decrypt(wrong, stream).first);
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    TEncryption other("right", mode, 64);
    EXPECT_FALSE(Decrypt(other, stream).first);
  }
}

TEST(TEncryption, BlockInterfaceMatchesTheStreamOperations) {
  TEncryption enc("blocks", 2, 64);
  const auto plain = test::Pattern(37);
  TMemoryStream dst;
  ASSERT_TRUE(enc.WriteHeader(dst));
  auto body = plain;
  enc.EncryptBlock(body.data(), 5);
  enc.EncryptBlock(body.data() + 5, 32);
  dst.Write(body.data(), static_cast<int32_t>(body.size()));
  ASSERT_TRUE(enc.WriteTrailer(dst));
  auto stream = Contents(dst);
  ASSERT_EQ(stream.size(), 14u + 37 + 10);
  EXPECT_TRUE(Decrypt(enc, stream).first);

  TMemoryStream src;
  Load(src, stream);
  ASSERT_TRUE(enc.ReadHeader(src));
  std::vector<uint8_t> buf(37);
  src.Read(buf.data(), 37);
  enc.DecryptBlock(buf.data(), 36);
  enc.DecryptBlock(buf.data() + 36, 1);
  EXPECT_TRUE(enc.ReadTrailer(src));
  EXPECT_EQ(ToHex(buf), ToHex(plain));
}

// The cipher context as the object keeps it between its operations.
class TInspectedEncryption : public TEncryption {
 public:
  using TEncryption::TEncryption;
  const TFCryptContext& Cipher() const { return FCryptCtx; }
};

// The secret words of a keyed context: its AES key schedule and the start of its HMAC key block.
std::vector<uint32_t> SecretWords(const TFCryptContext& ctx) {
  std::vector<uint32_t> words(ctx.Aes.RoundKeys, ctx.Aes.RoundKeys + 4 * (ctx.Aes.Rounds + 1));
  for (int i = 0; i < 8; ++i) {
    uint32_t w;
    std::memcpy(&w, ctx.Auth.Key + 4 * i, 4);
    words.push_back(w);
  }
  return words;
}

// Whether any of the words appears anywhere in the context, at any byte offset.
bool HoldsAnyOf(const TFCryptContext& ctx, const std::vector<uint32_t>& words) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ctx);
  for (size_t at = 0; at + 4 <= sizeof ctx; ++at) {
    for (const uint32_t w : words) {
      if (std::memcmp(bytes + at, &w, 4) == 0) return true;
    }
  }
  return false;
}

// No key of a stream stays in the object once the stream has ended, nor once the next stream is
// keyed: a 128-bit key rewrites only 44 of the 60 schedule words that a 256-bit key filled.
TEST(TEncryption, KeysOfAnEarlierStreamDoNotStayInTheObject) {
  const auto plain = test::Pattern(100);
  TEncryption writer("secret words", 3, 64);
  const auto first = Encrypt(writer, plain);
  writer.SetKeyMode(1);
  const auto second = Encrypt(writer, plain);

  struct Case {
    const char* name;
    bool reading;
    bool finish;  // trailer written or read before the next stream
  };
  const Case cases[] = {
      {"writing, after the trailer", false, true},
      {"writing, keyed again without a trailer", false, false},
      {"reading, after the trailer", true, true},
      {"reading, keyed again without a trailer", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInspectedEncryption enc("secret words", 3, 64);
    TMemoryStream src, dst;
    Load(src, first);
    ASSERT_TRUE(c.reading ? enc.ReadHeader(src) : enc.WriteHeader(dst));
    // the body of the first stream is 100 bytes after an 18-byte header
    auto body = c.reading ? std::vector<uint8_t>(first.begin() + 18, first.begin() + 118) : plain;
    c.reading ? enc.DecryptBlock(body.data(), 100) : enc.EncryptBlock(body.data(), 100);
    const std::vector<uint32_t> secrets = SecretWords(enc.Cipher());
    ASSERT_EQ(secrets.size(), 68u);
    if (c.finish) {
      src.SetPosition(18 + 100);
      ASSERT_TRUE(c.reading ? enc.ReadTrailer(src) : enc.WriteTrailer(dst));
      EXPECT_FALSE(HoldsAnyOf(enc.Cipher(), secrets)) << "after the trailer";
    }
    enc.SetKeyMode(1);
    TMemoryStream src2, dst2;
    Load(src2, second);
    ASSERT_TRUE(c.reading ? enc.ReadHeader(src2) : enc.WriteHeader(dst2));
    EXPECT_FALSE(HoldsAnyOf(enc.Cipher(), secrets)) << "keyed for the next stream";
  }
}

// A stream that fails in a chosen way.
class FaultyStream : public TMemoryStream {
 public:
  enum Fault { fNone, fReadThrows, fWriteThrows, fShortWrite };
  explicit FaultyStream(Fault f, int64_t after = 0) : FFault(f), FAfter(after) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (FFault == fReadThrows && Position() >= FAfter) throw std::runtime_error("read failed");
    return TMemoryStream::Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (Size() >= FAfter) {
      if (FFault == fWriteThrows) throw std::runtime_error("write failed");
      if (FFault == fShortWrite && count > 1) return TMemoryStream::Write(buffer, count - 1);
    }
    return TMemoryStream::Write(buffer, count);
  }

 private:
  Fault FFault;
  int64_t FAfter;
};

TEST(TEncryption, FailuresEndInFalseAndNeverThrow) {
  TEncryption enc("faults", 1, 16);
  const auto plain = test::Pattern(100);
  const auto stream = Encrypt(enc, plain);

  {
    SCOPED_TRACE("source throws in the body");
    FaultyStream src(FaultyStream::fReadThrows, 40);
    src.Write(stream.data(), static_cast<int32_t>(stream.size()));
    src.SetPosition(0);
    TMemoryStream dst;
    EXPECT_FALSE(enc.DecryptStream(src, &dst, static_cast<int64_t>(stream.size()), false));
  }
  {
    SCOPED_TRACE("destination throws");
    TMemoryStream src;
    Load(src, stream);
    FaultyStream dst(FaultyStream::fWriteThrows, 20);
    EXPECT_FALSE(enc.DecryptStream(src, &dst, static_cast<int64_t>(stream.size()), false));
    TMemoryStream plainSrc;
    Load(plainSrc, plain);
    FaultyStream encDst(FaultyStream::fWriteThrows, 0);
    EXPECT_FALSE(enc.EncryptStream(plainSrc, encDst, false));
  }
  {
    SCOPED_TRACE("progress handler throws");
    enc.SetOnProgress([](TFileAction, int64_t n, bool) {
      if (n > 50) throw std::runtime_error("cancelled");
    });
    TMemoryStream src;
    Load(src, stream);
    TMemoryStream dst;
    EXPECT_FALSE(enc.DecryptStream(src, &dst, static_cast<int64_t>(stream.size()), false));
    TMemoryStream plainSrc;
    Load(plainSrc, plain);
    TMemoryStream encDst;
    EXPECT_FALSE(enc.EncryptStream(plainSrc, encDst, false));
    EXPECT_LT(encDst.Size(), static_cast<int64_t>(stream.size())) << "no trailer after a cancel";
    enc.SetOnProgress(nullptr);
  }
  {
    // A destination that drops bytes must not be reported as a success.
    SCOPED_TRACE("short write");
    TMemoryStream src;
    Load(src, stream);
    FaultyStream dst(FaultyStream::fShortWrite, 0);
    EXPECT_FALSE(enc.DecryptStream(src, &dst, static_cast<int64_t>(stream.size()), false));
    TMemoryStream plainSrc;
    Load(plainSrc, plain);
    FaultyStream encDst(FaultyStream::fShortWrite, 30);
    EXPECT_FALSE(enc.EncryptStream(plainSrc, encDst, false));
  }
}

TEST(TEncryption, TruncatedOrMismeasuredStreams) {
  TEncryption enc("lengths", 1, 16);
  const auto plain = test::Pattern(100);
  const auto stream = Encrypt(enc, plain);
  const int64_t full = static_cast<int64_t>(stream.size());
  struct Case {
    const char* name;
    size_t bytesPresent;  // bytes of the stream the source holds
    int64_t length;       // SLength passed
  };
  const Case cases[] = {
      {"source runs dry before the body ends", stream.size(), full + 50},
      {"last code byte missing", stream.size() - 1, full},
      {"code missing", stream.size() - 10, full},
      {"header cut short", 5, full},
      {"verifier cut short", 9, full},
      {"empty source", 0, full},
      {"length below header and code", stream.size(), 19},
      {"negative length", stream.size(), -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream src;
    Load(src, std::vector<uint8_t>(stream.begin(), stream.begin() + c.bytesPresent));
    TMemoryStream dst;
    EXPECT_FALSE(enc.DecryptStream(src, &dst, c.length, false));
    if (c.length < 20) {
      EXPECT_EQ(src.Position(), 0) << "nothing read";
    }
  }
}

TEST(TEncryption, EmptyStreamReadsOnceWithZeroBytes) {
  TEncryption enc("empty", 2, 64);
  const auto stream = Encrypt(enc, {});
  ASSERT_EQ(stream.size(), 24u);
  std::vector<Report> reports;
  enc.SetOnProgress([&](TFileAction a, int64_t n, bool s) { reports.push_back({a, n, s}); });
  TMemoryStream src;
  Load(src, stream);
  TMemoryStream dst;
  EXPECT_TRUE(enc.DecryptStream(src, &dst, 24, false));
  EXPECT_EQ(dst.Size(), 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].count, 0);
}

TEST(TEncryption, ZeroBufferSizeStillMovesForward) {
  // A buffer of 0 bytes is outside the contract; it must not hang the stream loops.
  TEncryption enc("tiny", 1, 0);
  const auto plain = test::Pattern(5);
  const auto stream = Encrypt(enc, plain);
  const auto [ok, out] = Decrypt(enc, stream);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ToHex(out), ToHex(plain));
}

TEST(TEncryption, ObjectsOnSeveralThreadsAtOnce) {
  // Each object belongs to one thread; the constant tables and the path choice are shared.
  constexpr int kThreads = 4;
  bool ok[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &ok] {
      TEncryption enc(Pwd(10 + i), 1 + i % 3, 4096);
      const auto plain = test::Pattern(100000 + i, static_cast<uint32_t>(i));
      bool all = true;
      for (int round = 0; round < 3; ++round) {
        TMemoryStream src, dst, out;
        src.Write(plain.data(), static_cast<int32_t>(plain.size()));
        src.SetPosition(0);
        all = all && enc.EncryptStream(src, dst, false);
        dst.SetPosition(0);
        all = all && enc.DecryptStream(dst, &out, dst.Size(), false);
        all = all && out.Size() == static_cast<int64_t>(plain.size()) &&
              std::memcmp(out.Memory(), plain.data(), plain.size()) == 0;
      }
      ok[i] = all;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ok[i]) << "thread " << i;
}

}  // namespace
}  // namespace kv
