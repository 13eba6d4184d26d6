// The authenticated file cipher: key derivation, counter mode and authentication checked against the
// primitives (themselves checked against published vectors), through both code paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/crypto_test_util.h"
#include "crypto/fcrypt.h"

namespace kv {
namespace {

using test::ToHex;

// Computes each stream twice and compares ciphertext, code and verifier. EncryptInPieces drives
// one context through FCryptInit, FCryptEncrypt and FCryptEnd in chosen piece sizes, while
// Reference builds the same result from PBKDF2, single AES blocks and HMAC calls. Both use
// kPassword, so their Streams are comparable only when mode, salt and plaintext agree. Further
// tests look at the counter, the empty message, the argument limits and one fixed derivation.
const std::string kPassword = "correct horse";

struct Stream {
  std::vector<uint8_t> data;
  std::string code;
  uint8_t verifier[2];
};

// The salt must hold at least FCryptSaltLength(mode) bytes, because FCryptInit gets a bare pointer
// and no size. EXPECT is used since an ASSERT cannot leave a function that returns a value; after
// a failed start the caller still gets the context.
TFCryptContext Started(int32_t mode, const std::string& password, const std::vector<uint8_t>& salt,
                       uint8_t verifier[2]) {
  TFCryptContext ctx;
  EXPECT_EQ(FCryptInit(mode, reinterpret_cast<const uint8_t*>(password.data()),
                       static_cast<uint32_t>(password.size()), salt.data(), verifier, ctx),
            0);
  return ctx;
}

// Encrypts in pieces of the given sizes (cycled), as one stream.
Stream EncryptInPieces(int32_t mode, const std::vector<uint8_t>& salt, std::vector<uint8_t> data,
                       const std::vector<uint32_t>& pieces) {
  Stream s;
  TFCryptContext ctx = Started(mode, kPassword, salt, s.verifier);
  size_t off = 0, i = 0;
  // Empty data makes no FCryptEncrypt call at all, so FCryptEnd then follows FCryptInit directly.
  while (off < data.size()) {
    // The last piece is cut to what remains: 4111 bytes in pieces {5, 32} are 111 rounds of 37 and
    // then 4 of the next 5. The list must not be empty, and a list of zeros would never finish.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(pieces[i++ % pieces.size()], data.size() - off));
    FCryptEncrypt(data.data() + off, n, ctx);
    off += n;
  }
  uint8_t code[10];
  EXPECT_EQ(FCryptEnd(code, ctx), 10u);
  s.data = std::move(data);
  s.code = ToHex(code, 10);
  return s;
}

// The construction spelled out with the primitives: PBKDF2 key material, AES of counter k (64-bit
// little-endian, from 1) XORed into block k, HMAC-SHA1 of the ciphertext cut to 10 bytes.
Stream Reference(int32_t mode, const std::vector<uint8_t>& salt, std::vector<uint8_t> data) {
  const uint32_t kl = FCryptKeyLength(mode);
  // Layout for mode 3, where kl is 32: AES key in bytes 0..31, HMAC key in 32..63, verifier in 64
  // and 65.
  std::vector<uint8_t> material(2 * kl + 2);
  // The count is written out instead of taken from kFCryptIterations, so the expected result does
  // not move if that constant changes.
  Pbkdf2Sha1(reinterpret_cast<const uint8_t*>(kPassword.data()), static_cast<uint32_t>(kPassword.size()), salt.data(),
             static_cast<uint32_t>(salt.size()), 1000, material.data(), static_cast<uint32_t>(material.size()));
  AesContext aes{};
  AesSetEncryptKey(material.data(), kl, aes);
  for (size_t off = 0; off < data.size(); off += 16) {
    uint8_t counter[16] = {};
    // Offset 0 gives counter 1 and offset 4080 gives 256, whose bytes are 00 01. Only the low
    // eight bytes are set below; the upper eight keep their zeros.
    uint64_t k = off / 16 + 1;
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(k >> (8 * i));
    uint8_t ks[16];
    AesEncryptBlock(counter, ks, aes);
    // The second condition ends a short last block: with 37 bytes the block at offset 32 uses 5
    // key stream bytes and drops 11.
    for (size_t j = 0; j < 16 && off + j < data.size(); ++j) data[off + j] ^= ks[j];
  }
  HmacContext mac;
  HmacSha1Begin(mac);
  HmacSha1Key(material.data() + kl, kl, mac);
  // This must follow the XOR loop, as the code covers the ciphertext. With no data the call still
  // ends the key phase.
  HmacSha1Data(data.data(), static_cast<uint32_t>(data.size()), mac);
  uint8_t code[10];
  HmacSha1End(code, 10, mac);
  Stream s;
  s.data = std::move(data);
  s.code = ToHex(code, 10);
  s.verifier[0] = material[2 * kl];
  s.verifier[1] = material[2 * kl + 1];
  return s;
}

using FCryptPathTest = test::CryptoPathTest<test::kNeedAes | test::kNeedSha | test::kNeedLanes>;

TEST_P(FCryptPathTest, EveryModeAndSplitMatchesTheConstruction) {
  // The sizes place calls at different points of a block. {15, 1, 16, 17} stops one byte short,
  // completes the block, takes a whole one, then runs one byte over; {100000} exceeds the longest
  // message and so makes a single call.
  const std::vector<std::vector<uint32_t>> splits = {
      {37}, {5, 32}, {1}, {15, 1, 16, 17}, {4096 + 3}, {64}, {100000}, {16 * 1024 + 5, 7},
  };
  for (int32_t mode = 1; mode <= 3; ++mode) {
    const auto salt = test::Pattern(FCryptSaltLength(mode), 100 + mode);
    // 5 stays inside one block, 37 leaves a partial third, 4111 is 256 blocks plus 15 bytes and so
    // needs counter 257, and 40000 is exactly 2500 blocks.
    for (size_t length : {size_t{0}, size_t{5}, size_t{37}, size_t{4111}, size_t{40000}}) {
      const auto plain = test::Pattern(length, static_cast<uint32_t>(length));
      const Stream expected = Reference(mode, salt, plain);
      for (const auto& split : splits) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", length " + std::to_string(length) + ", first piece " +
                     std::to_string(split[0]));
        const Stream got = EncryptInPieces(mode, salt, plain, split);
        EXPECT_EQ(ToHex(got.data), ToHex(expected.data));
        EXPECT_EQ(got.code, expected.code);
        EXPECT_EQ(got.verifier[0], expected.verifier[0]);
        EXPECT_EQ(got.verifier[1], expected.verifier[1]);

        // Decryption in the same pieces gives back the plaintext and the same code.
        uint8_t verifier[2];
        // Decryption needs a context of its own, since encrypting has already advanced the counter
        // and the HMAC state of the other one.
        TFCryptContext ctx = Started(mode, kPassword, salt, verifier);
        auto data = got.data;
        size_t off = 0, i = 0;
        while (off < data.size()) {
          const uint32_t n = static_cast<uint32_t>(std::min<size_t>(split[i++ % split.size()], data.size() - off));
          FCryptDecrypt(data.data() + off, n, ctx);
          off += n;
        }
        uint8_t code[10];
        FCryptEnd(code, ctx);
        EXPECT_EQ(ToHex(data), ToHex(plain));
        // The codes agree because both directions feed the ciphertext to the HMAC; absorbing the
        // plaintext on either side would break this.
        EXPECT_EQ(ToHex(code, 10), expected.code);
      }
    }
  }
}

TEST_P(FCryptPathTest, CounterCarriesIntoByteOneAtBlock256) {
  // Zero plaintext shows the key stream itself.
  const auto salt = test::Pattern(16, 7);
  uint8_t verifier[2];
  TFCryptContext ctx = Started(3, kPassword, salt, verifier);
  std::vector<uint8_t> data(258 * 16 + 3, 0);
  // 17 bytes use block 1 and one byte of block 2, so the next call must first spend the 15 bytes
  // left over before it makes block 3.
  FCryptEncrypt(data.data(), 17, ctx);  // start off the block boundary
  FCryptEncrypt(data.data() + 17, static_cast<uint32_t>(data.size() - 17), ctx);
  struct Block {
    size_t index;         // counting from 1
    const char* counter;  // the counter block it is made from
  };
  // The counter is little-endian, so 255 fills byte 0 and 256 clears it and sets byte 1. The
  // neighbours 257 and 258 show that counting goes on correctly after the carry.
  const Block blocks[] = {{1, "01000000000000000000000000000000"},
                          {255, "ff000000000000000000000000000000"},
                          {256, "00010000000000000000000000000000"},
                          {257, "01010000000000000000000000000000"},
                          {258, "02010000000000000000000000000000"}};
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.index);
    const auto counter = test::Hex(b.counter);
    uint8_t ks[16];
    ASSERT_EQ(AesEncryptBlock(counter.data(), ks, ctx.Aes), 1);
    EXPECT_EQ(ToHex(data.data() + 16 * (b.index - 1), 16), ToHex(ks, 16));
  }
  // The 3 bytes after block 258 need block 259, which is 0x0103. The context therefore keeps the
  // counter of the last block used, not of the next one.
  EXPECT_EQ(ToHex(ctx.Nonce, 16), "03010000000000000000000000000000");
}

TEST_P(FCryptPathTest, EmptyBodyCodeIsHmacOfTheEmptyMessage) {
  for (int32_t mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    const auto salt = test::Pattern(FCryptSaltLength(mode), 3);
    const Stream expected = Reference(mode, salt, {});
    uint8_t verifier[2];
    TFCryptContext ctx = Started(mode, kPassword, salt, verifier);
    uint8_t code[10];
    // No data call comes before this, whereas Reference passes through HmacSha1Data with length 0;
    // both routes must give the same code.
    FCryptEnd(code, ctx);
    EXPECT_EQ(ToHex(code, 10), expected.code);
  }
}

TEST(FCrypt, LimitsAreCheckedPasswordFirstAndLeaveTheContextUntouched) {
  struct Case {
    const char* name;
    int32_t mode;
    uint32_t passwordLength;
    int32_t result;
  };
  // Where both arguments are bad, the password error must win. The last case uses the longest
  // allowed password, so only the mode can be refused.
  const Case cases[] = {
      {"129-byte password", 1, 129, kFCryptPasswordTooLong},
      {"129-byte password and mode 0", 0, 129, kFCryptPasswordTooLong},
      {"mode 0", 0, 10, kFCryptBadMode},
      {"mode 4", 4, 10, kFCryptBadMode},
      {"mode -1", -1, 128, kFCryptBadMode},
  };
  const std::vector<uint8_t> password(200, 'p');
  const auto salt = test::Pattern(16, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFCryptContext ctx, before;
    // A known fill of the whole object, padding included, lets memcmp detect a write anywhere in
    // the context.
    std::memset(&ctx, 0x5C, sizeof ctx);
    std::memcpy(&before, &ctx, sizeof ctx);
    uint8_t verifier[2] = {0xAB, 0xCD};
    EXPECT_EQ(FCryptInit(c.mode, password.data(), c.passwordLength, salt.data(), verifier, ctx), c.result);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    EXPECT_EQ(verifier[0], 0xAB);
    EXPECT_EQ(verifier[1], 0xCD);
  }
  // 128 bytes and the empty password are within the limits.
  TFCryptContext ctx;
  uint8_t verifier[2];
  EXPECT_EQ(FCryptInit(3, password.data(), 128, salt.data(), verifier, ctx), 0);
  // Starts again in the context used just before; mode 1 needs only the first 8 of the 16 salt
  // bytes.
  EXPECT_EQ(FCryptInit(1, password.data(), 0, salt.data(), verifier, ctx), 0);
}

TEST(FCrypt, KeyMaterialIsPbkdf2OfPasswordAndSalt) {
  // Verifier = key material bytes 2KL, 2KL+1; the material is PBKDF2-HMAC-SHA1 (RFC 2898), computed
  // for this password and salt with Python's hashlib.pbkdf2_hmac("sha1", b"SECRET", bytes(range(16)), 1000, 66).
  const auto salt = test::Hex("000102030405060708090a0b0c0d0e0f");
  TFCryptContext ctx;
  uint8_t verifier[2];
  ASSERT_EQ(FCryptInit(3, reinterpret_cast<const uint8_t*>("SECRET"), 6, salt.data(), verifier, ctx), 0);
  EXPECT_EQ(ToHex(verifier, 2), "4db4");
  // The AES key is the first 32 bytes: d95adc1e ... its schedule starts with them.
  EXPECT_EQ(ctx.Aes.RoundKeys[0], 0xd95adc1eu);
  EXPECT_EQ(ctx.Aes.Rounds, 14u);
  // No key stream exists yet after the start, so the first data byte must trigger block 1.
  EXPECT_EQ(ctx.EncrPos, 16u);
}

KV_INSTANTIATE_PATHS(FCryptPathTest);

}  // namespace
}  // namespace kv
