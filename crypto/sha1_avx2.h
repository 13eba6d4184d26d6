// AVX2 implementation of the PBKDF2 inner loop (see hmac_sha1.h), for processors without AVX-512:
// 4 or 8 chains side by side, one 32-bit lane per chain in a vector register.
#pragma once

#include "crypto/hmac_sha1.h"

namespace kv {

// Null when this build or the active processor features (see cpu_features.h) lack AVX2.
const THmacLanesImpl* Avx2HmacLanesImpl() noexcept;

}  // namespace kv
