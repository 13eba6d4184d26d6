// HMAC-SHA1 (see hmac_sha1.h).
#include "crypto/hmac_sha1.h"

#include <cstring>

#include "crypto/secure_buffer.h"
#include "crypto/sha1_avx2.h"
#include "crypto/sha1_avx512.h"
#include "crypto/sha1_shani.h"

namespace kv {

namespace {

// From this many chains on the AVX2 path beats SHA-NI (one group of eight costs about as much as
// seven chains through SHA-NI), and without SHA-NI the portable code (a group of four costs about
// as much as two portable chains).
constexpr size_t kAvx2MinLanes = 8;
constexpr size_t kAvx2MinLanesWithoutShaNi = 3;
// From six chains on, one AVX-512 group beats SHA-NI, which runs chains two at a time
// (crypto_bench: SHA-NI 39.5 M compressions/s from two chains on; AVX-512 32 M/s for a group of
// four, 64 M/s for a group of eight, which five chains already pay for in full).
constexpr size_t kAvx512MinLanes = 6;

void StartDataPhase(HmacContext& ctx) {
  if (ctx.KeyLength > kSha1BlockSize) {
    // The key was too long for the block: its digest is the key.
    Sha1End(ctx.Key, ctx.Hash);
    std::memset(ctx.Key + kSha1DigestSize, 0, kSha1BlockSize - kSha1DigestSize);
  } else {
    std::memset(ctx.Key + ctx.KeyLength, 0, kSha1BlockSize - ctx.KeyLength);
  }
  for (uint8_t& b : ctx.Key) b ^= kHmacInnerPad;
  Sha1Begin(ctx.Hash);
  Sha1Hash(ctx.Key, kSha1BlockSize, ctx.Hash);
  ctx.KeyLength = kHmacDataPhase;
}

void PortableIterate(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5], uint32_t (*t)[5],
                     size_t lanes, uint32_t count) noexcept {
  // The block after a keyed pad block: the 20-byte digest, 0x80, zeros, bit length of 84 bytes.
  uint32_t w[16] = {};
  w[5] = 0x80000000u;
  w[15] = (kSha1BlockSize + kSha1DigestSize) * 8;
  uint32_t h[5];
  for (size_t l = 0; l < lanes; ++l) {
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(h, innerState, sizeof h);
      std::memcpy(w, u[l], 5 * sizeof(uint32_t));
      Sha1CompressWordsPortable(h, w);
      std::memcpy(w, h, sizeof h);
      std::memcpy(h, outerState, sizeof h);
      Sha1CompressWordsPortable(h, w);
      for (int j = 0; j < 5; ++j) {
        u[l][j] = h[j];
        t[l][j] ^= h[j];
      }
    }
  }
  // the chains' values are secret: leave none behind on the stack
  SecureWipe(w, sizeof w);
  SecureWipe(h, sizeof h);
}

constexpr THmacLanesImpl kPortableLanes{"portable", &PortableIterate};

}  // namespace

// The one place the lane implementations are chosen.
THmacLanes HmacSha1ChooseLanes() noexcept {
  THmacLanes lanes;
  const THmacLanesImpl* shaNi = ShaNiHmacLanesImpl();
  lanes.Narrow = shaNi != nullptr ? shaNi : &kPortableLanes;
  if (const THmacLanesImpl* avx512 = Avx512HmacLanesImpl()) {
    lanes.Wide = avx512;
    lanes.WideFrom = shaNi != nullptr ? kAvx512MinLanes : 0;
  } else if (const THmacLanesImpl* avx2 = Avx2HmacLanesImpl()) {
    lanes.Wide = avx2;
    lanes.WideFrom = shaNi != nullptr ? kAvx2MinLanes : kAvx2MinLanesWithoutShaNi;
  }
  return lanes;
}

void HmacSha1Begin(HmacContext& ctx) noexcept { std::memset(&ctx, 0, sizeof ctx); }

int HmacSha1Key(const uint8_t* key, uint32_t length, HmacContext& ctx) noexcept {
  if (ctx.KeyLength == kHmacDataPhase) return -1;
  if (ctx.KeyLength + length <= kSha1BlockSize) {
    if (length > 0) std::memcpy(ctx.Key + ctx.KeyLength, key, length);
  } else {
    if (ctx.KeyLength <= kSha1BlockSize) {
      Sha1Begin(ctx.Hash);
      Sha1Hash(ctx.Key, ctx.KeyLength, ctx.Hash);
    }
    Sha1Hash(key, length, ctx.Hash);
  }
  ctx.KeyLength += length;
  return 0;
}

void HmacSha1Data(const uint8_t* data, uint32_t length, HmacContext& ctx) noexcept {
  if (ctx.KeyLength != kHmacDataPhase) StartDataPhase(ctx);
  if (length > 0) Sha1Hash(data, length, ctx.Hash);
}

void HmacSha1End(uint8_t* out, uint32_t outLength, HmacContext& ctx) noexcept {
  if (ctx.KeyLength != kHmacDataPhase) StartDataPhase(ctx);
  uint8_t digest[kSha1DigestSize];
  Sha1End(digest, ctx.Hash);
  for (uint8_t& b : ctx.Key) b ^= kHmacInnerPad ^ kHmacOuterPad;
  Sha1Begin(ctx.Hash);
  Sha1Hash(ctx.Key, kSha1BlockSize, ctx.Hash);
  Sha1Hash(digest, kSha1DigestSize, ctx.Hash);
  Sha1End(digest, ctx.Hash);
  if (outLength > kSha1DigestSize) outLength = kSha1DigestSize;
  std::memcpy(out, digest, outLength);
  SecureWipe(digest, sizeof digest);
}

}  // namespace kv
