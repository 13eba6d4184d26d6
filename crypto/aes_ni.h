// The AES-NI implementation of the AES bulk operations (see aes.h). Its instructions are switched
// on per function, so it builds for every x86 target.
#pragma once

#include "crypto/aes.h"

namespace kv {

// The AES-NI implementation, or null when this build or the active processor features (see
// cpu_features.h) lack it.
const TAesImpl* AesNiImpl() noexcept;
// The same with the counter mode on 512-bit registers (VAES), or null.
const TAesImpl* AesVaesImpl() noexcept;

// The AES-NI bulk operations themselves (x86 builds only; the VAES version shares them).
void AesNiEncryptBlocks(const AesContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;
void AesNiCtrXorBlocks(const AesContext& ctx, uint8_t counter[16], uint8_t* data, size_t blocks) noexcept;

}  // namespace kv
