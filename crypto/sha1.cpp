// SHA-1 (see sha1.h).
#include "crypto/sha1.h"

#include <cstring>

#include "crypto/secure_buffer.h"
#include "crypto/sha1_shani.h"
#include "platform/bytes.h"

namespace kv {

namespace {

// n must lie in 1..31, since a shift by 0 would make the right shift 32 bits wide, which C++
// leaves undefined; the calls here use 1, 5 and 30.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void CompressBlocksPortable(uint32_t hash[5], const uint8_t* data, size_t blocks) noexcept {
  uint32_t w[16];
  for (; blocks > 0; --blocks, data += kSha1BlockSize) {
    // The words are loaded as big-endian whatever the host order, because the portable rounds work
    // on word values.
    for (int i = 0; i < 16; ++i) w[i] = LoadBE32(data + 4 * i);
    Sha1CompressWordsPortable(hash, w);
  }
  SecureWipe(w, sizeof w);  // the message may be a keyed block
}

// The last block of a message ends in its length in bits, a 64-bit big-endian number.
constexpr uint32_t kLengthAt = kSha1BlockSize - 8;

constexpr TSha1Impl kPortable{"portable", &CompressBlocksPortable};

void CompressBlocks(const Sha1Context& ctx, uint32_t hash[5], const uint8_t* data, size_t blocks) noexcept {
  (ctx.Impl != nullptr ? *ctx.Impl : kPortable).CompressBlocks(hash, data, blocks);
}

}  // namespace

// The one place the compression is chosen.
const TSha1Impl& Sha1ChooseImpl() noexcept {
  // The processor features are consulted on each call, so two calls may differ if the active set
  // changes in between.
  if (const TSha1Impl* shaNi = ShaNiSha1Impl()) return *shaNi;
  return kPortable;
}

const TSha1Impl& Sha1PortableImpl() noexcept { return kPortable; }

void Sha1CompressWordsPortable(uint32_t hash[5], const uint32_t block[16]) noexcept {
  // A private copy, because the ring overwrites its words from step 16 on. Step 16 combines w[13],
  // w[8], w[2] and w[0], that is t-3, t-8, t-14 and t-16, and stores the result in w[0].
  uint32_t w[16];
  std::memcpy(w, block, sizeof w);
  uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];

  // The schedule is kept as a ring of 16 words; the expansion rotates by one bit (SHA-1, not SHA-0).
#define KV_SHA1_W(t) \
  (t < 16 ? w[t] : (w[t & 15] = Rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1)))
// Steps must run once each in rising t, as the schedule word is written in passing. tmp is
// computed first because it needs the old a, b and e.
#define KV_SHA1_STEP(t, f, k)                                  \
  {                                                            \
    const uint32_t tmp = Rotl(a, 5) + (f) + e + (k) + KV_SHA1_W(t); \
    e = d;                                                     \
    d = c;                                                     \
    c = Rotl(b, 30);                                           \
    b = a;                                                     \
    a = tmp;                                                   \
  }
#pragma GCC unroll 20
  for (int t = 0; t < 20; ++t) KV_SHA1_STEP(t, (b & c) | (~b & d), 0x5A827999u)
#pragma GCC unroll 20
  for (int t = 20; t < 40; ++t) KV_SHA1_STEP(t, b ^ c ^ d, 0x6ED9EBA1u)
#pragma GCC unroll 20
  for (int t = 40; t < 60; ++t) KV_SHA1_STEP(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDCu)
#pragma GCC unroll 20
  for (int t = 60; t < 80; ++t) KV_SHA1_STEP(t, b ^ c ^ d, 0xCA62C1D6u)
#undef KV_SHA1_STEP
#undef KV_SHA1_W

  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
}

void Sha1Begin(Sha1Context& ctx) noexcept {
  ctx.Count[0] = ctx.Count[1] = 0;
  ctx.Hash[0] = 0x67452301u;
  ctx.Hash[1] = 0xEFCDAB89u;
  ctx.Hash[2] = 0x98BADCFEu;
  ctx.Hash[3] = 0x10325476u;
  ctx.Hash[4] = 0xC3D2E1F0u;
  // Fixing the choice here keeps one stream on one implementation even if the active features
  // change later.
  ctx.Impl = &Sha1ChooseImpl();
}

void Sha1Compress(Sha1Context& ctx) noexcept { CompressBlocks(ctx, ctx.Hash, ctx.Buffer, 1); }

void Sha1Hash(const uint8_t* data, uint32_t length, Sha1Context& ctx) noexcept {
  // The fill level of Buffer is not stored but derived from the byte count, so it must be read
  // before length is added. The low word may wrap, as 2^32 is a multiple of 64.
  uint32_t pos = ctx.Count[0] % kSha1BlockSize;
  ctx.Count[0] += length;
  if (ctx.Count[0] < length) ++ctx.Count[1];  // carry into the high word
  if (pos != 0) {
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the next
    // one.
    const uint32_t take = length < kSha1BlockSize - pos ? length : kSha1BlockSize - pos;
    std::memcpy(ctx.Buffer + pos, data, take);
    data += take;
    length -= take;
    pos += take;
    if (pos < kSha1BlockSize) return;
    Sha1Compress(ctx);
  }
  // Whole blocks straight from the caller's data, many per call.
  if (length >= kSha1BlockSize) {
    CompressBlocks(ctx, ctx.Hash, data, length / kSha1BlockSize);
    data += length / kSha1BlockSize * kSha1BlockSize;
    length %= kSha1BlockSize;
  }
  // Buffer holds no pending bytes here, so the rest, at most 63 bytes, goes to its start.
  if (length > 0) std::memcpy(ctx.Buffer, data, length);
}

// Padding overwrites Buffer and changes Hash, so the context needs Sha1Begin before it takes
// another message.
void Sha1End(uint8_t digest[20], Sha1Context& ctx) noexcept {
  uint32_t pos = ctx.Count[0] % kSha1BlockSize;
  ctx.Buffer[pos++] = 0x80;
  // A tail of 55 bytes gives pos 56 and still fits; 56 bytes give 57 and need an extra block.
  if (pos > kLengthAt) {  // fewer than 8 bytes left for the length
    std::memset(ctx.Buffer + pos, 0, kSha1BlockSize - pos);
    Sha1Compress(ctx);
    pos = 0;
  }
  std::memset(ctx.Buffer + pos, 0, kLengthAt - pos);
  // Bytes times 8 across both words: 0x20000000 bytes give bitsHigh 1 and bitsLow 0.
  const uint32_t bitsHigh = (ctx.Count[1] << 3) | (ctx.Count[0] >> 29);
  const uint32_t bitsLow = ctx.Count[0] << 3;
  StoreBE32(ctx.Buffer + kLengthAt, bitsHigh);
  StoreBE32(ctx.Buffer + kLengthAt + 4, bitsLow);
  Sha1Compress(ctx);
  for (int i = 0; i < 5; ++i) StoreBE32(digest + 4 * i, ctx.Hash[i]);
}

}  // namespace kv
