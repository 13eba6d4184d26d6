// AES-NI code paths behind the AES interface of aes.h (x86 builds only; the caller checks
// ActiveCpuFeatures().AesNi first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"
#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_X86
#define KV_AES_NI_AVAILABLE 1

namespace kv {

// Same contracts as AesEncryptBlocks and AesCtrXorBlocks (see aes.h).
void AesNiEncryptBlocks(const AesContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;
void AesNiCtrXorBlocks(const AesContext& ctx, uint8_t counter[16], uint8_t* data, size_t blocks) noexcept;

}  // namespace kv
#endif
