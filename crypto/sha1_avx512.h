// AVX-512 code path of the PBKDF2 inner loop: 4, 8 or 16 chains side by side, one 32-bit lane per
// chain in a vector register (x86 builds; the caller checks ActiveCpuFeatures().Avx512).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_WIDE_VECTORS
#define KV_SHA_AVX512_AVAILABLE 1

namespace kv {

// Same contract as HmacSha1Iterate (see hmac_sha1.h), for any number of lanes.
void Avx512HmacIterate(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5],
                       uint32_t (*t)[5], size_t lanes, uint32_t count) noexcept;

}  // namespace kv
#endif
