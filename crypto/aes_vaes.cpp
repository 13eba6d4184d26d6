// The AES counter-mode key stream on 512-bit registers (VAES): four blocks per instruction, eight
// registers in flight. Single blocks and the tail of a run go through AES-NI (aes_ni.cpp).
#include "crypto/aes_ni.h"

#include "crypto/cpu_features.h"
#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_WIDE_VECTORS
#include <immintrin.h>

#include "crypto/secure_buffer.h"

#define KV_VAES_FN __attribute__((target("vaes,avx512f,aes,sse4.1")))

namespace kv {

namespace {

// One 128-bit value in all four lanes. (The masked forms: GCC 12's plain ones start from an
// undefined register and warn that it may be used uninitialised.)
KV_VAES_FN inline __m512i Broadcast(__m128i x) { return _mm512_maskz_broadcast_i32x4(0xFFFF, x); }

KV_X86_ENTRY KV_VAES_FN void CtrXorBlocks(const AesContext& ctx, uint8_t counter[16], uint8_t* data,
                                          size_t blocks) noexcept {
  constexpr size_t kGroup = 32;  // blocks per pass: eight registers of four
  if (blocks >= kGroup) {
    // The portable schedule keeps each word with its first byte most significant; AES wants the
    // bytes in stream order. Each round key goes to all four lanes.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    __m512i rk[15];
    const int nr = static_cast<int>(ctx.Rounds);
    for (int r = 0; r <= nr; ++r) {
      rk[r] = Broadcast(
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.RoundKeys + 4 * r)), swap));
    }
    // The counter is a 64-bit little-endian number in bytes 0..7 of each block: the low 64-bit
    // lane of each 128-bit lane, so 64-bit adds increment it and wrap without touching bytes 8..15.
    __m512i base = Broadcast(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)));
    const __m512i first = _mm512_set_epi64(0, 4, 0, 3, 0, 2, 0, 1);
    const __m512i four = _mm512_set_epi64(0, 4, 0, 4, 0, 4, 0, 4);
    const __m512i group = _mm512_set_epi64(0, kGroup, 0, kGroup, 0, kGroup, 0, kGroup);
    while (blocks >= kGroup) {
      __m512i c[8];
      c[0] = _mm512_add_epi64(base, first);
#pragma GCC unroll 8
      for (int j = 1; j < 8; ++j) c[j] = _mm512_add_epi64(c[j - 1], four);
      base = _mm512_add_epi64(base, group);
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) c[j] = _mm512_xor_si512(c[j], rk[0]);
      for (int r = 1; r < nr; ++r) {
        const __m512i k = rk[r];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) c[j] = _mm512_aesenc_epi128(c[j], k);
      }
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        c[j] = _mm512_aesenclast_epi128(c[j], rk[nr]);
        void* p = data + 64 * j;
        _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), c[j]));
      }
      data += 16 * kGroup;
      blocks -= kGroup;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm512_maskz_extracti32x4_epi32(0xF, base, 0));
    SecureWipe(rk, sizeof rk);  // no copy of the key schedule left on the stack
  }
  if (blocks > 0) AesNiCtrXorBlocks(ctx, counter, data, blocks);
}

constexpr TAesImpl kAesVaes{"VAES", &AesNiEncryptBlocks, &CtrXorBlocks};

}  // namespace

const TAesImpl* AesVaesImpl() noexcept { return ActiveCpuFeatures().Vaes ? &kAesVaes : nullptr; }

}  // namespace kv

#else

namespace kv {

const TAesImpl* AesVaesImpl() noexcept { return nullptr; }

}  // namespace kv

#endif
