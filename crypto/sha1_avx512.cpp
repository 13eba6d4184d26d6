// Many PBKDF2 chains at once in AVX-512 registers (see sha1_avx512.h). One SHA-NI unit computes
// one compression at a time; sixteen 32-bit lanes of a 512-bit register compute sixteen, which
// makes a batch of derivations several times faster than one after the other.
#include "crypto/sha1_avx512.h"

#ifdef KV_SHA_AVX512_AVAILABLE
#include <cstring>

#include "crypto/secure_buffer.h"

#define KV_AVX512_FN __attribute__((target("avx512f,avx512vl")))

namespace kv {

namespace {

// (an alias template would drop a size that depends on N: one typedef per width)
typedef uint32_t Vec4 __attribute__((vector_size(16)));
typedef uint32_t Vec8 __attribute__((vector_size(32)));
typedef uint32_t Vec16 __attribute__((vector_size(64)));
template <int N>
struct VecOf;
template <>
struct VecOf<4> {
  using Type = Vec4;
};
template <>
struct VecOf<8> {
  using Type = Vec8;
};
template <>
struct VecOf<16> {
  using Type = Vec16;
};
template <int N>
using Vec = typename VecOf<N>::Type;
static_assert(sizeof(Vec<16>) == 64 && sizeof(Vec<8>) == 32 && sizeof(Vec<4>) == 16);

template <int N>
KV_AVX512_FN inline __attribute__((always_inline)) Vec<N> Rol(Vec<N> x, int n) {
  return (x << n) | (x >> (32 - n));
}

template <int N>
KV_AVX512_FN inline __attribute__((always_inline)) Vec<N> Splat(uint32_t v) {
  return Vec<N>{} + v;
}

// One compression of w into h (feed-forward included); w is used as the schedule ring.
template <int N>
KV_AVX512_FN inline __attribute__((always_inline)) void Compress(Vec<N> h[5], Vec<N> w[16]) {
  Vec<N> a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 80
  for (int i = 0; i < 80; ++i) {
    Vec<N> wi;
    if (i < 16) {
      wi = w[i];
    } else {
      wi = Rol<N>(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
      w[i & 15] = wi;
    }
    Vec<N> f;
    uint32_t k;
    if (i < 20) {
      f = d ^ (b & (c ^ d));
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (d & (b | c));
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const Vec<N> tmp = Rol<N>(a, 5) + f + e + k + wi;
    e = d;
    d = c;
    c = Rol<N>(b, 30);
    b = a;
    a = tmp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// h := the compression, from the chaining value start, of the block that follows a keyed pad
// block: the 20-byte digest, 0x80, zeros and the bit length of 64 + 20 bytes.
template <int N>
KV_AVX512_FN inline __attribute__((always_inline)) void CompressDigest(Vec<N> h[5], const Vec<N> start[5],
                                                                       const Vec<N> digest[5]) {
  Vec<N> w[16];
  for (int j = 0; j < 5; ++j) {
    w[j] = digest[j];
    h[j] = start[j];
  }
  w[5] = Splat<N>(0x80000000u);
  for (int j = 6; j < 15; ++j) w[j] = Vec<N>{};
  w[15] = Splat<N>((64 + 20) * 8);
  Compress<N>(h, w);
}

// Lanes [0, lanes) of one group of N; lanes past the end compute on zeros and are not stored.
template <int N>
KV_AVX512_FN void IterateGroup(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5],
                               uint32_t (*t)[5], size_t lanes, uint32_t count) {
  // transposed: word j of every lane side by side
  alignas(64) uint32_t us[5][N] = {}, ts[5][N] = {};
  for (size_t l = 0; l < lanes; ++l) {
    for (int j = 0; j < 5; ++j) {
      us[j][l] = u[l][j];
      ts[j][l] = t[l][j];
    }
  }
  Vec<N> uu[5], tt[5];
  std::memcpy(static_cast<void*>(uu), us, sizeof uu);
  std::memcpy(static_cast<void*>(tt), ts, sizeof tt);
  Vec<N> inner[5], outer[5];
  for (int j = 0; j < 5; ++j) {
    inner[j] = Splat<N>(innerState[j]);
    outer[j] = Splat<N>(outerState[j]);
  }
  for (uint32_t i = 0; i < count; ++i) {
    Vec<N> h[5];
    CompressDigest<N>(h, inner, uu);
    CompressDigest<N>(uu, outer, h);
    for (int j = 0; j < 5; ++j) tt[j] ^= uu[j];
  }
  std::memcpy(us, static_cast<const void*>(uu), sizeof uu);
  std::memcpy(ts, static_cast<const void*>(tt), sizeof tt);
  for (size_t l = 0; l < lanes; ++l) {
    for (int j = 0; j < 5; ++j) {
      u[l][j] = us[j][l];
      t[l][j] = ts[j][l];
    }
  }
  // the chains' values are secret: leave none behind on the stack
  SecureWipe(us, sizeof us);
  SecureWipe(ts, sizeof ts);
  SecureWipe(uu, sizeof uu);
  SecureWipe(tt, sizeof tt);
}

}  // namespace

KV_AVX512_FN void Avx512HmacIterate(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5],
                                    uint32_t (*t)[5], size_t lanes, uint32_t count) noexcept {
  while (lanes > 0) {
    // the widest group pays for all its lanes: take the narrowest one that holds the rest
    size_t take;
    if (lanes > 8) {
      take = lanes < 16 ? lanes : 16;
      IterateGroup<16>(innerState, outerState, u, t, take, count);
    } else if (lanes > 4) {
      take = lanes;
      IterateGroup<8>(innerState, outerState, u, t, take, count);
    } else {
      take = lanes;
      IterateGroup<4>(innerState, outerState, u, t, take, count);
    }
    u += take;
    t += take;
    lanes -= take;
  }
}

}  // namespace kv

#endif
