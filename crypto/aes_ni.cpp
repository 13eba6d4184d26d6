// AES-NI versions of the bulk AES operations (see aes_ni.h). Every load and store is unaligned.
#include "crypto/aes_ni.h"

#include "crypto/cpu_features.h"
#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_X86
#include <immintrin.h>

#include "crypto/secure_buffer.h"

#define KV_AESNI_FN __attribute__((target("aes,sse4.1")))

namespace kv {

namespace {

// The portable schedule keeps each word with its first byte most significant; AES-NI wants the
// bytes in stream order.
KV_AESNI_FN inline void LoadRoundKeys(const AesContext& ctx, __m128i* rk) {
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  for (uint32_t r = 0; r <= ctx.Rounds; ++r) {
    rk[r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.RoundKeys + 4 * r)), swap);
  }
}

KV_AESNI_FN inline __m128i EncryptOne(__m128i b, const __m128i* rk, int nr) {
  b = _mm_xor_si128(b, rk[0]);
  for (int r = 1; r < nr; ++r) b = _mm_aesenc_si128(b, rk[r]);
  return _mm_aesenclast_si128(b, rk[nr]);
}

}  // namespace

KV_X86_ENTRY KV_AESNI_FN void AesNiEncryptBlocks(const AesContext& ctx, const uint8_t* in, uint8_t* out,
                                                 size_t blocks) noexcept {
  __m128i rk[15];
  LoadRoundKeys(ctx, rk);
  const int nr = static_cast<int>(ctx.Rounds);
  for (size_t i = 0; i < blocks; ++i) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), EncryptOne(b, rk, nr));
  }
  SecureWipe(rk, sizeof rk);
}

KV_X86_ENTRY KV_AESNI_FN void AesNiCtrXorBlocks(const AesContext& ctx, uint8_t counter[16], uint8_t* data,
                                                size_t blocks) noexcept {
  __m128i rk[15];
  LoadRoundKeys(ctx, rk);
  const int nr = static_cast<int>(ctx.Rounds);
  // The counter is a 64-bit little-endian number in bytes 0..7: exactly the low lane of the
  // register, so a 64-bit lane add increments it and wraps without touching bytes 8..15.
  __m128i ctr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
  const __m128i one = _mm_set_epi64x(0, 1);
  const __m128i eight = _mm_set_epi64x(0, 8);

  // Eight blocks in flight hide the latency of the AES rounds.
  while (blocks >= 8) {
    __m128i c[8];
    c[0] = _mm_add_epi64(ctr, one);
#pragma GCC unroll 8
    for (int j = 1; j < 8; ++j) c[j] = _mm_add_epi64(c[j - 1], one);
    ctr = _mm_add_epi64(ctr, eight);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) c[j] = _mm_xor_si128(c[j], rk[0]);
    for (int r = 1; r < nr; ++r) {
      const __m128i k = rk[r];
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) c[j] = _mm_aesenc_si128(c[j], k);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      c[j] = _mm_aesenclast_si128(c[j], rk[nr]);
      __m128i* p = reinterpret_cast<__m128i*>(data + 16 * j);
      _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), c[j]));
    }
    data += 128;
    blocks -= 8;
  }
  for (; blocks > 0; --blocks, data += 16) {
    ctr = _mm_add_epi64(ctr, one);
    __m128i* p = reinterpret_cast<__m128i*>(data);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), EncryptOne(ctr, rk, nr)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), ctr);
  SecureWipe(rk, sizeof rk);  // no copy of the key schedule left on the stack
}

namespace {

constexpr TAesImpl kAesNi{"AES-NI", &AesNiEncryptBlocks, &AesNiCtrXorBlocks};

}  // namespace

const TAesImpl* AesNiImpl() noexcept { return ActiveCpuFeatures().AesNi ? &kAesNi : nullptr; }

}  // namespace kv

#else

namespace kv {

const TAesImpl* AesNiImpl() noexcept { return nullptr; }

}  // namespace kv

#endif
