// AVX-512 implementation of the PBKDF2 inner loop (see hmac_sha1.h): 4, 8 or 16 chains side by
// side, one 32-bit lane per chain in a vector register.
#pragma once

#include "crypto/hmac_sha1.h"

namespace kv {

// Null when this build or the active processor features (see cpu_features.h) lack AVX-512.
const THmacLanesImpl* Avx512HmacLanesImpl() noexcept;

}  // namespace kv
