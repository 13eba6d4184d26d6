// The AES-NI implementation of the AES bulk operations (see aes.h). Its instructions are switched
// on per function, so it builds for every x86 target.
#pragma once

#include "crypto/aes.h"

namespace kv {

// The AES-NI implementation, or null when this build or the active processor features (see
// cpu_features.h) lack it.
const TAesImpl* AesNiImpl() noexcept;

}  // namespace kv
