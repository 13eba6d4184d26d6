// The SHA-NI implementations of the SHA-1 compression (sha1.h) and of the PBKDF2 inner loop
// (hmac_sha1.h). Their instructions are switched on per function, so they build for every x86
// target.
#pragma once

#include "crypto/hmac_sha1.h"
#include "crypto/sha1.h"

namespace kv {

// Each is null when this build or the active processor features (see cpu_features.h) lack SHA-NI.
const TSha1Impl* ShaNiSha1Impl() noexcept;
const THmacLanesImpl* ShaNiHmacLanesImpl() noexcept;

}  // namespace kv
