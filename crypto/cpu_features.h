// Which CPU-accelerated crypto paths run: chosen once, on first use, from what the CPU offers
// (CPUID) unless the environment variable KAVREK_CPU=portable asks for the portable code.
#pragma once

namespace kv {

struct TCpuFeatures {
  bool AesNi = false;  // AES-NI with SSE4.1 (AES counter-mode key stream)
  bool ShaNi = false;  // SHA extensions with SSE4.1 (SHA-1 compression)
  // AVX-512 F and VL with the system saving the vector state (many SHA-1 chains side by side).
  // Linux builds only: mingw-w64 cannot keep 32- and 64-byte spills aligned on the Windows stack.
  bool Avx512 = false;
};

// What this CPU and this build offer; all false on non-x86 builds.
TCpuFeatures DetectCpuFeatures() noexcept;

// What the crypto code uses now.
TCpuFeatures ActiveCpuFeatures() noexcept;

enum class TCryptoPath { cpPortable, cpAccelerated };

// For tests only, so that one table of known answers runs through both paths: cpPortable turns every
// fast path off, cpAccelerated turns on what DetectCpuFeatures offers (ignoring KAVREK_CPU). Not safe
// while other threads run crypto code.
void SetCryptoPathForTesting(TCryptoPath path) noexcept;
// For tests only: turns on exactly the given fast paths that DetectCpuFeatures also offers.
void SetCpuFeaturesForTesting(TCpuFeatures features) noexcept;

}  // namespace kv
