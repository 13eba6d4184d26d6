// Which CPU-accelerated crypto paths may run: read once, on first use, from what the CPU offers
// (CPUID), narrowed by the environment variable KAVREK_CPU (see CpuFeaturesForSetting). A context
// chooses its implementations from these when it is set up (AesSetEncryptKey, Sha1Begin, the start
// of a key derivation) and keeps them; the hot loops never look here.
#pragma once

namespace kv {

struct TCpuFeatures {
  bool AesNi = false;  // AES-NI with SSE4.1 (AES counter-mode key stream)
  bool ShaNi = false;  // SHA extensions with SSE4.1 (SHA-1 compression)
  // AVX-512 F and VL with the system saving the vector state (many SHA-1 chains side by side).
  bool Avx512 = false;
  // AVX2 with the system saving the vector state (eight SHA-1 chains side by side).
  bool Avx2 = false;
  // VAES on 512-bit registers with AES-NI and the AVX-512 state (the AES counter-mode key stream
  // four blocks per instruction). Only with every path on: no KAVREK_CPU value names it.
  bool Vaes = false;
};

// What this CPU and this build offer; all false on non-x86 builds.
TCpuFeatures DetectCpuFeatures() noexcept;

// What contexts set up from now on use.
TCpuFeatures ActiveCpuFeatures() noexcept;

// The paths a value of KAVREK_CPU allows, out of those detected. Each value stands for one path of
// the key derivation, as a processor that has only that path would run:
//   portable  no fast path at all (table-driven AES, portable SHA-1)
//   shani     AES-NI and SHA-NI (one or two chains at a time)
//   avx2      AES-NI and the AVX2 lanes (eight chains side by side), no SHA-NI
//   avx512    AES-NI and the AVX-512 lanes (up to sixteen chains side by side), no SHA-NI
// A path the processor lacks stays off (avx512 on a processor without AVX-512 leaves AES-NI and
// the portable SHA-1). No value, an empty one or any other value: everything detected.
TCpuFeatures CpuFeaturesForSetting(const char* value, TCpuFeatures detected) noexcept;

enum class TCryptoPath { cpPortable, cpAccelerated };

// For tests only, so that one table of known answers runs through both paths: cpPortable turns every
// fast path off, cpAccelerated turns on what DetectCpuFeatures offers (ignoring KAVREK_CPU). Not safe
// while other threads run crypto code.
void SetCryptoPathForTesting(TCryptoPath path) noexcept;
// For tests only: turns on exactly the given fast paths that DetectCpuFeatures also offers.
void SetCpuFeaturesForTesting(TCpuFeatures features) noexcept;

}  // namespace kv
