// SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1 against published vectors, through the portable compression
// and through SHA-NI.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aes.h"
#include "crypto/crypto_test_util.h"
#include "crypto/fcrypt.h"
#include "crypto/hmac_sha1.h"
#include "crypto/lane_helper.h"
#include "crypto/sha1.h"

namespace kv {
namespace {

using test::Hex;
using test::ToHex;

std::vector<uint8_t> Str(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const std::string kFipsA2 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

std::string Sha1Hex(const std::vector<uint8_t>& m) {
  Sha1Context ctx;
  Sha1Begin(ctx);
  Sha1Hash(m.data(), static_cast<uint32_t>(m.size()), ctx);
  uint8_t d[20];
  Sha1End(d, ctx);
  return ToHex(d, 20);
}

std::string HmacHex(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  HmacContext ctx;
  HmacSha1Begin(ctx);
  EXPECT_EQ(HmacSha1Key(key.data(), static_cast<uint32_t>(key.size()), ctx), 0);
  HmacSha1Data(data.data(), static_cast<uint32_t>(data.size()), ctx);
  uint8_t mac[20];
  HmacSha1End(mac, 20, ctx);
  return ToHex(mac, 20);
}

using Sha1PathTest = test::CryptoPathTest<test::kNeedSha | test::kNeedLanes>;

TEST_P(Sha1PathTest, DigestsAroundThePaddingBoundary) {
  struct Case {
    const char* source;
    std::vector<uint8_t> message;
    const char* digest;
  };
  std::string a119;
  while (a119.size() < 119) a119 += kFipsA2;
  a119.resize(119);
  const Case cases[] = {
      {"FIPS 180-2 / RFC 3174: empty message", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"FIPS 180-2 A.1: abc", Str("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"FIPS 180-2 A.2: 56 bytes, length spills into a second block", Str(kFipsA2),
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // Computed with an independent implementation (Python hashlib, OpenSSL):
      {"hashlib: 55 bytes, padding fits the block", Str(kFipsA2.substr(0, 55)),
       "47b172810795699fe739197d1a1f5960700242f1"},
      {"hashlib: 64 bytes, exactly one block", Str(std::string("0123456789abcdef") + "0123456789abcdef" +
                                                   "0123456789abcdef" + "0123456789abcdef"),
       "ce4303f6b22257d9c9cf314ef1dee4707c6e1c13"},
      {"hashlib: 119 bytes, second block padding crosses", Str(a119), "c664e0c6e5a02a2d7d2904dce8f5efc6c58f8c57"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Sha1Hex(c.message), c.digest);
    // Fed in pieces of every size from 1 to 65 bytes: the same digest.
    for (uint32_t piece = 1; piece <= 65; ++piece) {
      Sha1Context ctx;
      Sha1Begin(ctx);
      for (size_t off = 0; off < c.message.size(); off += piece) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, c.message.size() - off));
        Sha1Hash(c.message.data() + off, n, ctx);
      }
      uint8_t d[20];
      Sha1End(d, ctx);
      ASSERT_EQ(ToHex(d, 20), c.digest) << "pieces of " << piece;
    }
  }
}

TEST_P(Sha1PathTest, MillionTimesA) {
  // FIPS 180-2 A.3.
  EXPECT_EQ(Sha1Hex(std::vector<uint8_t>(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(Sha1PathTest, CompressIsOneRawBlockWithoutPaddingOrCount) {
  // The digest of "abc" is the compression of its padded block from the start values.
  Sha1Context ctx;
  Sha1Begin(ctx);
  std::memset(ctx.Buffer, 0, 64);
  std::memcpy(ctx.Buffer, "abc", 3);
  ctx.Buffer[3] = 0x80;
  ctx.Buffer[63] = 24;
  Sha1Compress(ctx);
  EXPECT_EQ(ctx.Count[0], 0u);
  const uint32_t expected[5] = {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx.Hash[i], expected[i]) << i;
}

TEST_P(Sha1PathTest, HmacKnownAnswers) {
  struct Case {
    const char* source;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  };
  auto keyOf = [](size_t n) {
    std::vector<uint8_t> k(n);
    for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
    return k;
  };
  const Case cases[] = {
      {"RFC 2202 case 1", test::Repeat(0x0b, 20), Str("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"RFC 2202 case 2", Str("Jefe"), Str("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"RFC 2202 case 3", test::Repeat(0xaa, 20), test::Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"RFC 2202 case 4", Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), test::Repeat(0xcd, 50),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"RFC 2202 case 5", test::Repeat(0x0c, 20), Str("Test With Truncation"),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"RFC 2202 case 6: 80-byte key is hashed", test::Repeat(0xaa, 80),
       Str("Test Using Larger Than Block-Size Key - Hash Key First"), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"RFC 2202 case 7", test::Repeat(0xaa, 80),
       Str("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      // Key lengths at the block size, computed with Python's hmac module (RFC 2104):
      {"hmac: empty key", {}, Str("Sample message for keylen=0"), "9a6415663b3c884f0e0248155d23b13857290863"},
      {"hmac: 64-byte key used directly", keyOf(64), Str("Sample message for keylen=64"),
       "161cf561fa4fc92a90cbcd7ff2297f5844529dbd"},
      {"hmac: 65-byte key hashed first", keyOf(65), Str("Sample message for keylen=65"),
       "8c6f0bb6469a8a2ac7963afb100e4551f631acc9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(HmacHex(c.key, c.data), c.mac);
    // Key and data in pieces that cross the 64-byte key block: the same value.
    HmacContext ctx;
    HmacSha1Begin(ctx);
    for (size_t off = 0; off < c.key.size(); off += 30) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(30, c.key.size() - off));
      ASSERT_EQ(HmacSha1Key(c.key.data() + off, n, ctx), 0);
    }
    for (size_t off = 0; off < c.data.size(); off += 7) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(7, c.data.size() - off));
      HmacSha1Data(c.data.data() + off, n, ctx);
    }
    uint8_t mac[20];
    HmacSha1End(mac, 20, ctx);
    EXPECT_EQ(ToHex(mac, 20), c.mac) << "in pieces";
  }
}

TEST_P(Sha1PathTest, HmacEndWithoutDataIsTheEmptyMessage) {
  struct Case {
    size_t keyLength;
    const char* mac;  // Python's hmac module
  };
  const Case cases[] = {{0, "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
                        {64, "171528687c1ed1a16af983c08fcc01c50f698241"},
                        {65, "d573e0ab7b188c1bad24df3d7440fc2a2c3cb448"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyLength);
    std::vector<uint8_t> key(c.keyLength);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    HmacContext ctx;
    HmacSha1Begin(ctx);
    HmacSha1Key(key.data(), static_cast<uint32_t>(key.size()), ctx);
    uint8_t mac[20];
    HmacSha1End(mac, 20, ctx);
    EXPECT_EQ(ToHex(mac, 20), c.mac);
  }
}

TEST(Hmac, KeyAfterDataIsRefusedAndChangesNothing) {
  HmacContext a, b;
  for (HmacContext* ctx : {&a, &b}) {
    HmacSha1Begin(*ctx);
    HmacSha1Key(reinterpret_cast<const uint8_t*>("Jefe"), 4, *ctx);
    HmacSha1Data(reinterpret_cast<const uint8_t*>("what do ya "), 11, *ctx);
  }
  EXPECT_EQ(HmacSha1Key(reinterpret_cast<const uint8_t*>("more key"), 8, a), -1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  HmacSha1Data(reinterpret_cast<const uint8_t*>("want for nothing?"), 17, a);
  uint8_t mac[10];
  HmacSha1End(mac, 10, a);  // a shorter output is the prefix
  EXPECT_EQ(ToHex(mac, 10), "effcdf6ae5eb2fa2d274");
}

TEST_P(Sha1PathTest, Pbkdf2KnownAnswers) {
  struct Case {
    const char* source;
    std::string password;
    std::string salt;
    uint32_t iterations;
    const char* key;
  };
  const Case cases[] = {
      {"RFC 6070 case 1", "password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"RFC 6070 case 2", "password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"RFC 6070 case 3", "password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {"RFC 6070 case 5: two blocks, cut", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"RFC 6070 case 6: NUL bytes", std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      // The lengths of the file cipher's key modes and longer (more blocks than run side by side),
      // a password longer than the HMAC block and an empty one; Python's hashlib.pbkdf2_hmac:
      {"hashlib: 66 bytes, 1000 iterations", "SECRET",
       std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16), 1000,
       "d95adc1e28e866e739d599433ce357516519c07c5dc2db9235623d7c39bca03cf8a333a1ff19235362e2aee14e49d84862a64addf959c2ec03fd"
       "4eb838d377874db4"},
      {"hashlib: 100 bytes, five blocks", "SECRET",
       std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16), 1000,
       "d95adc1e28e866e739d599433ce357516519c07c5dc2db9235623d7c39bca03cf8a333a1ff19235362e2aee14e49d84862a64addf959c2ec03fd"
       "4eb838d377874db4de23a77d8109bce3887648ee438e87a086e988d8235f936e863b3fc30989af7867a7"},
      {"hashlib: 100-byte password", std::string(100, 'x'), "salt1234", 1000,
       "41607c614b34646f562e88ea9567aaf6d963e2fd7f41bee855778882d45ebedec627ae97c9909912d2127440257d889ea7801de4d5977659de"
       "6a15bae21cfb741da3"},
      {"hashlib: empty password", "", "saltsalt", 1000, "65ce51b9f37986a27268a7013817a027832967cff1b32f83dc2b0af8ae54052e1a58"},
  };
  // every case alone and with the helper thread taking half of the chains
  for (const TLaneHelperMode mode : {TLaneHelperMode::lhOff, TLaneHelperMode::lhAlways}) {
    SetLaneHelperModeForTesting(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.source) + (mode == TLaneHelperMode::lhOff ? ", alone" : ", with the helper"));
      std::vector<uint8_t> out(std::strlen(c.key) / 2);
      // Guard bytes after the output must stay untouched.
      out.resize(out.size() + 4, 0xEE);
      Pbkdf2Sha1(reinterpret_cast<const uint8_t*>(c.password.data()), static_cast<uint32_t>(c.password.size()),
                 reinterpret_cast<const uint8_t*>(c.salt.data()), static_cast<uint32_t>(c.salt.size()), c.iterations,
                 out.data(), static_cast<uint32_t>(out.size() - 4));
      EXPECT_EQ(ToHex(out.data(), out.size() - 4), c.key);
      EXPECT_EQ(ToHex(out.data() + out.size() - 4, 4), "eeeeeeee");
    }
  }
  SetLaneHelperModeForTesting(TLaneHelperMode::lhAuto);
}

// Only one caller at a time gets the helper; the others must compute every chain themselves
// and still get the right key, whoever wins.
TEST_P(Sha1PathTest, Pbkdf2FromSeveralThreadsAtOnce) {
  SetLaneHelperModeForTesting(TLaneHelperMode::lhAlways);
  const std::string want =
      "d95adc1e28e866e739d599433ce357516519c07c5dc2db9235623d7c39bca03cf8a333a1ff19235362e2aee14e49d84862a64addf959c2ec03fd"
      "4eb838d377874db4";
  const std::string salt("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  constexpr int kThreads = 4, kRounds = 25;
  std::vector<std::string> got(kThreads * kRounds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        uint8_t out[66];
        Pbkdf2Sha1(reinterpret_cast<const uint8_t*>("SECRET"), 6, reinterpret_cast<const uint8_t*>(salt.data()), 16,
                   1000, out, sizeof out);
        got[t * kRounds + r] = ToHex(out, sizeof out);
      }
    });
  }
  for (auto& t : threads) t.join();
  SetLaneHelperModeForTesting(TLaneHelperMode::lhAuto);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want) << "derivation " << i;
}

// Every code path and every batch size must give what the portable single derivation gives: the
// vector code runs 4, 8 or 16 chains per group and pads the last one, the batch interleaves the
// blocks of several salts, and the helper thread takes half of the chains.
TEST(Pbkdf2, BatchesAndCodePathsAgreeWithTheSingleDerivation) {
  const TCpuFeatures cpu = DetectCpuFeatures();
  const TCpuFeatures saved = ActiveCpuFeatures();  // what KAVREK_CPU chose, for the tests after this one
  // each path alone, and the vector paths beside SHA-NI (which takes the batches they leave)
  std::vector<TCpuFeatures> paths = {{}};
  if (cpu.ShaNi) paths.push_back({.ShaNi = true});
  if (cpu.Avx512) paths.push_back({.Avx512 = true});
  if (cpu.ShaNi && cpu.Avx512) paths.push_back({.ShaNi = true, .Avx512 = true});
  if (cpu.Avx2) paths.push_back({.Avx2 = true});
  if (cpu.ShaNi && cpu.Avx2) paths.push_back({.ShaNi = true, .Avx2 = true});
  std::vector<std::vector<uint8_t>> salts;
  for (uint32_t i = 0; i < 11; ++i) salts.push_back(test::Pattern(16, i + 1));
  const std::string password = "batch password";
  const auto* pw = reinterpret_cast<const uint8_t*>(password.data());
  for (const uint32_t saltLength : {8u, 16u}) {
    for (const uint32_t outLength : {20u, 34u, 66u, 100u}) {
      // the reference: portable, alone, one salt at a time
      SetCpuFeaturesForTesting({});
      SetLaneHelperModeForTesting(TLaneHelperMode::lhOff);
      std::vector<std::string> want;
      for (const auto& salt : salts) {
        std::vector<uint8_t> out(outLength);
        Pbkdf2Sha1(pw, static_cast<uint32_t>(password.size()), salt.data(), saltLength, 100, out.data(), outLength);
        want.push_back(ToHex(out));
      }
      for (const TCpuFeatures& path : paths) {
        SetCpuFeaturesForTesting(path);
        for (const TLaneHelperMode mode : {TLaneHelperMode::lhOff, TLaneHelperMode::lhAlways}) {
          SetLaneHelperModeForTesting(mode);
          for (const uint32_t count : {1u, 2u, 3u, 4u, 8u, 9u, 11u}) {
            SCOPED_TRACE("salt " + std::to_string(saltLength) + " B, out " + std::to_string(outLength) + " B, SHA-NI " +
                         std::to_string(path.ShaNi) + ", AVX-512 " + std::to_string(path.Avx512) + ", AVX2 " +
                         std::to_string(path.Avx2) + ", helper " +
                         std::to_string(mode == TLaneHelperMode::lhAlways) + ", batch of " + std::to_string(count));
            std::vector<std::vector<uint8_t>> outs(count, std::vector<uint8_t>(outLength + 4, 0xEE));
            std::vector<const uint8_t*> saltPtrs;
            std::vector<uint8_t*> outPtrs;
            for (uint32_t i = 0; i < count; ++i) {
              saltPtrs.push_back(salts[i].data());
              outPtrs.push_back(outs[i].data());
            }
            // 100 iterations: enough for the helper to take part
            if (count == 1) {
              Pbkdf2Sha1(pw, static_cast<uint32_t>(password.size()), saltPtrs[0], saltLength, 100, outPtrs[0],
                         outLength);
            } else {
              Pbkdf2Sha1Batch(pw, static_cast<uint32_t>(password.size()), saltPtrs.data(), saltLength, count, 100,
                              outPtrs.data(), outLength);
            }
            for (uint32_t i = 0; i < count; ++i) {
              EXPECT_EQ(ToHex(outs[i].data(), outLength), want[i]) << "salt " << i;
              EXPECT_EQ(ToHex(outs[i].data() + outLength, 4), "eeeeeeee") << "salt " << i;
            }
          }
        }
      }
    }
  }
  SetLaneHelperModeForTesting(TLaneHelperMode::lhAuto);
  SetCpuFeaturesForTesting(saved);
}

// KAVREK_CPU: one value per key-derivation path, each limited to what the processor offers.
TEST(CpuFeatures, EachSettingTurnsOnItsPathOnly) {
  const TCpuFeatures all{.AesNi = true, .ShaNi = true, .Avx512 = true, .Avx2 = true};
  const TCpuFeatures noVectors{.AesNi = true, .ShaNi = true};
  struct Case {
    const char* value;
    TCpuFeatures detected;
    TCpuFeatures want;
  };
  const Case cases[] = {
      {nullptr, all, all},
      {"", all, all},
      {"unknown", all, all},
      {"portable", all, {}},
      {"shani", all, {.AesNi = true, .ShaNi = true}},
      {"avx2", all, {.AesNi = true, .Avx2 = true}},
      {"avx512", all, {.AesNi = true, .Avx512 = true}},
      // a path the processor lacks stays off; AES-NI stays on
      {"avx512", noVectors, {.AesNi = true}},
      {"avx2", TCpuFeatures{.Avx2 = true}, {.Avx2 = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    const TCpuFeatures got = CpuFeaturesForSetting(c.value, c.detected);
    EXPECT_EQ(got.AesNi, c.want.AesNi);
    EXPECT_EQ(got.ShaNi, c.want.ShaNi);
    EXPECT_EQ(got.Avx512, c.want.Avx512);
    EXPECT_EQ(got.Avx2, c.want.Avx2);
  }
}

// Each setting gives contexts the implementations of its path, and a context keeps them when the
// setting changes afterwards: otherwise the accelerated runs of the tables above could pass on the
// portable code, or a stream could change code half-way.
TEST(CpuFeatures, ContextsKeepTheImplementationsChosenWhenSetUp) {
  const TCpuFeatures cpu = DetectCpuFeatures();
  const TCpuFeatures saved = ActiveCpuFeatures();  // what KAVREK_CPU chose, for the tests after this one
  struct Case {
    const char* setting;
    bool runs;  // this processor and build have the path
    const char* aes;
    const char* sha1;
    const char* narrowLanes;
    const char* wideLanes;  // "" for none
  };
  const Case cases[] = {
      {"portable", true, "table-driven (not constant-time)", "portable", "portable", ""},
      {"shani", cpu.AesNi && cpu.ShaNi, "AES-NI", "SHA-NI", "SHA-NI", ""},
      {"avx2", cpu.AesNi && cpu.Avx2, "AES-NI", "portable", "portable", "AVX2"},
      {"avx512", cpu.AesNi && cpu.Avx512, "AES-NI", "portable", "portable", "AVX-512"},
  };
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  const auto plain = Hex("00112233445566778899aabbccddeeff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    if (!c.runs) {
      std::printf("  [ SKIPPED ] KAVREK_CPU=%s: this CPU (or build) lacks the path\n", c.setting);
      continue;
    }
    SetCpuFeaturesForTesting(CpuFeaturesForSetting(c.setting, cpu));
    AesContext aes{};
    ASSERT_EQ(AesSetEncryptKey(key.data(), 16, aes), 1);
    Sha1Context sha;
    Sha1Begin(sha);
    const THmacLanes lanes = HmacSha1ChooseLanes();
    EXPECT_STREQ(aes.Impl->Name, c.aes);
    EXPECT_STREQ(sha.Impl->Name, c.sha1);
    EXPECT_STREQ(lanes.Narrow->Name, c.narrowLanes);
    EXPECT_STREQ(lanes.Wide != nullptr ? lanes.Wide->Name : "", c.wideLanes);

    // the opposite setting now: the contexts made above keep their code and still give the known answers
    SetCpuFeaturesForTesting(std::strcmp(c.setting, "portable") == 0 ? cpu : TCpuFeatures{});
    uint8_t out[16];
    AesEncryptBlocks(aes, plain.data(), out, 1);
    EXPECT_EQ(ToHex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");  // FIPS-197 C.1
    Sha1Hash(reinterpret_cast<const uint8_t*>("abc"), 3, sha);
    uint8_t digest[20];
    Sha1End(digest, sha);
    EXPECT_EQ(ToHex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");  // FIPS 180-2 A.1
    EXPECT_STREQ(aes.Impl->Name, c.aes);
    EXPECT_STREQ(sha.Impl->Name, c.sha1);
  }
  SetCpuFeaturesForTesting(saved);
}

// RFC 6070 case 4 takes 16777216 iterations; run it on demand with --gtest_also_run_disabled_tests.
TEST_P(Sha1PathTest, DISABLED_Pbkdf2Rfc6070SixteenMillionIterations) {
  uint8_t out[20];
  Pbkdf2Sha1(reinterpret_cast<const uint8_t*>("password"), 8, reinterpret_cast<const uint8_t*>("salt"), 4, 16777216,
             out, 20);
  EXPECT_EQ(ToHex(out, 20), "eefe3d61cd4da4e4e9945b3d6ba2158c2634e984");
}

KV_INSTANTIATE_PATHS(Sha1PathTest);

}  // namespace
}  // namespace kv
