// SHA-NI versions of the SHA-1 compression and of the PBKDF2 inner loop (see sha1_shani.h).
#include "crypto/sha1_shani.h"

#include "crypto/cpu_features.h"
#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_X86
#include <immintrin.h>

#define KV_SHANI_FN __attribute__((target("sha,sse4.1")))
#define KV_SHANI_INLINE KV_SHANI_FN inline __attribute__((always_inline))

namespace kv {

namespace {

// State layout in registers: abcd holds H0 in the highest lane down to H3 in the lowest; e holds
// H4 in the highest lane and zeros below. Message registers hold W0 in the highest lane, as the
// SHA instructions expect.

// Four rounds g (0..19) once the first three groups have primed the schedule. Ea takes the next
// E, Eb saves A; Mc is the newest message quad, Mn/Mx/Mp the next ones in the ring.
#define KV_SHANI_GROUP(Ea, Eb, Mc, Mn, Mx, Mp, f) \
  Ea = _mm_sha1nexte_epu32(Ea, Mc);               \
  Eb = abcd;                                      \
  Mn = _mm_sha1msg2_epu32(Mn, Mc);                \
  abcd = _mm_sha1rnds4_epu32(abcd, Ea, f);        \
  Mp = _mm_sha1msg1_epu32(Mp, Mc);                \
  Mx = _mm_xor_si128(Mx, Mc);

// One compression of the message m0..m3 into (abcd, e0), feed-forward included. Schedule updates
// past the last use are dead code and dropped by the compiler.
KV_SHANI_INLINE void Compress(__m128i& abcdIo, __m128i& eIo, __m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  __m128i abcd = abcdIo;
  __m128i e0 = eIo;
  __m128i e1;
  e0 = _mm_add_epi32(e0, m0);
  e1 = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
  e1 = _mm_sha1nexte_epu32(e1, m1);
  e0 = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
  m0 = _mm_sha1msg1_epu32(m0, m1);
  e0 = _mm_sha1nexte_epu32(e0, m2);
  e1 = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
  m1 = _mm_sha1msg1_epu32(m1, m2);
  m0 = _mm_xor_si128(m0, m2);
  KV_SHANI_GROUP(e1, e0, m3, m0, m1, m2, 0)  // rounds 12..15
  KV_SHANI_GROUP(e0, e1, m0, m1, m2, m3, 0)
  KV_SHANI_GROUP(e1, e0, m1, m2, m3, m0, 1)  // rounds 20..23
  KV_SHANI_GROUP(e0, e1, m2, m3, m0, m1, 1)
  KV_SHANI_GROUP(e1, e0, m3, m0, m1, m2, 1)
  KV_SHANI_GROUP(e0, e1, m0, m1, m2, m3, 1)
  KV_SHANI_GROUP(e1, e0, m1, m2, m3, m0, 1)
  KV_SHANI_GROUP(e0, e1, m2, m3, m0, m1, 2)  // rounds 40..43
  KV_SHANI_GROUP(e1, e0, m3, m0, m1, m2, 2)
  KV_SHANI_GROUP(e0, e1, m0, m1, m2, m3, 2)
  KV_SHANI_GROUP(e1, e0, m1, m2, m3, m0, 2)
  KV_SHANI_GROUP(e0, e1, m2, m3, m0, m1, 2)
  KV_SHANI_GROUP(e1, e0, m3, m0, m1, m2, 3)  // rounds 60..63
  KV_SHANI_GROUP(e0, e1, m0, m1, m2, m3, 3)
  KV_SHANI_GROUP(e1, e0, m1, m2, m3, m0, 3)
  KV_SHANI_GROUP(e0, e1, m2, m3, m0, m1, 3)
  KV_SHANI_GROUP(e1, e0, m3, m0, m1, m2, 3)  // rounds 76..79
  eIo = _mm_sha1nexte_epu32(e0, eIo);
  abcdIo = _mm_add_epi32(abcd, abcdIo);
}

#undef KV_SHANI_GROUP

KV_SHANI_INLINE __m128i LoadAbcd(const uint32_t h[5]) { return _mm_set_epi32(h[0], h[1], h[2], h[3]); }
KV_SHANI_INLINE __m128i LoadE(const uint32_t h[5]) { return _mm_set_epi32(h[4], 0, 0, 0); }
KV_SHANI_INLINE void StoreState(uint32_t h[5], __m128i abcd, __m128i e) {
  h[0] = static_cast<uint32_t>(_mm_extract_epi32(abcd, 3));
  h[1] = static_cast<uint32_t>(_mm_extract_epi32(abcd, 2));
  h[2] = static_cast<uint32_t>(_mm_extract_epi32(abcd, 1));
  h[3] = static_cast<uint32_t>(_mm_extract_epi32(abcd, 0));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

// Up to kMaxLanes independent PBKDF2 chains run side by side: one chain is bound by the latency
// of the SHA instructions, so a second one fills the idle issue slots almost for free.
constexpr size_t kMaxLanes = 2;  // HmacIterate below handles the one odd lane

template <size_t N>
KV_SHANI_INLINE void HmacIterateLanes(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5],
                                      uint32_t (*t)[5], uint32_t count) {
  const __m128i innerAbcd = LoadAbcd(innerState), innerE = LoadE(innerState);
  const __m128i outerAbcd = LoadAbcd(outerState), outerE = LoadE(outerState);
  // The message after a keyed pad block is the 20-byte digest, 0x80, zeros and the bit length of
  // 64 + 20 bytes: W5 = 0x80000000, W15 = 672.
  const __m128i pad1 = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
  const __m128i zero = _mm_setzero_si128();
  const __m128i len = _mm_set_epi32(0, 0, 0, 672);
  __m128i ua[N], ue[N], ta[N], te[N];
  for (size_t l = 0; l < N; ++l) {
    ua[l] = LoadAbcd(u[l]);
    ue[l] = LoadE(u[l]);
    ta[l] = LoadAbcd(t[l]);
    te[l] = LoadE(t[l]);
  }
  for (uint32_t i = 0; i < count; ++i) {
#pragma GCC unroll 4
    for (size_t l = 0; l < N; ++l) {
      __m128i a = innerAbcd, e = innerE;
      Compress(a, e, ua[l], _mm_or_si128(ue[l], pad1), zero, len);
      __m128i b = outerAbcd, f = outerE;
      Compress(b, f, a, _mm_or_si128(e, pad1), zero, len);
      ua[l] = b;
      ue[l] = f;
      ta[l] = _mm_xor_si128(ta[l], b);
      te[l] = _mm_xor_si128(te[l], f);
    }
  }
  for (size_t l = 0; l < N; ++l) {
    StoreState(u[l], ua[l], ue[l]);
    StoreState(t[l], ta[l], te[l]);
  }
}

KV_X86_ENTRY KV_SHANI_FN void CompressBlocks(uint32_t hash[5], const uint8_t* data, size_t blocks) noexcept {
  // Reverses all 16 bytes: big-endian words, W0 into the highest lane.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = LoadAbcd(hash);
  __m128i e = LoadE(hash);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), mask);
    const __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), mask);
    const __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), mask);
    const __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), mask);
    Compress(abcd, e, m0, m1, m2, m3);
  }
  StoreState(hash, abcd, e);
}

KV_X86_ENTRY KV_SHANI_FN void HmacIterate(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5],
                                          uint32_t (*t)[5], size_t lanes, uint32_t count) noexcept {
  while (lanes >= kMaxLanes) {
    HmacIterateLanes<kMaxLanes>(innerState, outerState, u, t, count);
    u += kMaxLanes;
    t += kMaxLanes;
    lanes -= kMaxLanes;
  }
  if (lanes == 1) HmacIterateLanes<1>(innerState, outerState, u, t, count);
}

constexpr TSha1Impl kShaNi{"SHA-NI", &CompressBlocks};
constexpr THmacLanesImpl kShaNiLanes{"SHA-NI", &HmacIterate};

}  // namespace

const TSha1Impl* ShaNiSha1Impl() noexcept { return ActiveCpuFeatures().ShaNi ? &kShaNi : nullptr; }

const THmacLanesImpl* ShaNiHmacLanesImpl() noexcept { return ActiveCpuFeatures().ShaNi ? &kShaNiLanes : nullptr; }

}  // namespace kv

#else

namespace kv {

const TSha1Impl* ShaNiSha1Impl() noexcept { return nullptr; }

const THmacLanesImpl* ShaNiHmacLanesImpl() noexcept { return nullptr; }

}  // namespace kv

#endif
