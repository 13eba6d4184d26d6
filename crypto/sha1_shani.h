// SHA-NI code paths behind sha1.h and hmac_sha1.h (x86 builds only; the caller checks
// ActiveCpuFeatures().ShaNi first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_X86
#define KV_SHA_NI_AVAILABLE 1

namespace kv {

// Same contract as Sha1CompressBlocks (see sha1.h).
void ShaNiCompressBlocks(uint32_t hash[5], const uint8_t* data, size_t blocks) noexcept;
// Same contract as HmacSha1Iterate (see hmac_sha1.h).
void ShaNiHmacIterate(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5],
                      uint32_t (*t)[5], size_t lanes, uint32_t count) noexcept;

}  // namespace kv
#endif
