#include "crypto/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_X86
#include <cpuid.h>
#endif

namespace kv {

namespace {

constexpr unsigned kAesBit = 1;
constexpr unsigned kShaBit = 2;
constexpr unsigned kAvx512Bit = 4;
constexpr unsigned kAvx2Bit = 8;
constexpr unsigned kInitBit = 0x80;

unsigned DetectBits() noexcept {
  unsigned bits = 0;
#ifdef KV_CRYPTO_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return 0;
  const unsigned maxLeaf = a;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
  const bool ssse3 = (c >> 9) & 1;
  const bool sse41 = (c >> 19) & 1;
  const bool aes = (c >> 25) & 1;
  [[maybe_unused]] const bool osxsave = (c >> 27) & 1;
  [[maybe_unused]] const bool avx = (c >> 28) & 1;
  if (aes && ssse3 && sse41) bits |= kAesBit;
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    const bool sha = (b >> 29) & 1;
    if (sha && ssse3 && sse41) bits |= kShaBit;
#ifdef KV_CRYPTO_WIDE_VECTORS
    const bool avx2 = (b >> 5) & 1;
    const bool avx512f = (b >> 16) & 1;
    const bool avx512vl = (b >> 31) & 1;
    unsigned xcr0 = 0;
    if (osxsave) {
      unsigned high = 0;
      __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    }
    // SSE and AVX state saved by the system
    if (avx && avx2 && (xcr0 & 0x06) == 0x06) bits |= kAvx2Bit;
    // SSE, AVX, opmask, upper 256 bits of zmm0-15 and zmm16-31: all saved by the system
    if (avx512f && avx512vl && (xcr0 & 0xE6) == 0xE6) bits |= kAvx512Bit;
#endif
  }
#endif
  return bits;
}

unsigned ToBits(TCpuFeatures f) noexcept {
  return (f.AesNi ? kAesBit : 0) | (f.ShaNi ? kShaBit : 0) | (f.Avx512 ? kAvx512Bit : 0) | (f.Avx2 ? kAvx2Bit : 0);
}

TCpuFeatures FromBits(unsigned bits) noexcept {
  TCpuFeatures f;
  f.AesNi = (bits & kAesBit) != 0;
  f.ShaNi = (bits & kShaBit) != 0;
  f.Avx512 = (bits & kAvx512Bit) != 0;
  f.Avx2 = (bits & kAvx2Bit) != 0;
  return f;
}

unsigned InitialBits() noexcept {
  // Read once: the choice holds for the whole run.
  return ToBits(CpuFeaturesForSetting(std::getenv("KAVREK_CPU"), FromBits(DetectBits())));
}

std::atomic<unsigned> gActive{0};

unsigned ActiveBits() noexcept {
  unsigned bits = gActive.load(std::memory_order_relaxed);
  if ((bits & kInitBit) == 0) {
    bits = InitialBits() | kInitBit;
    unsigned expected = 0;
    // A concurrent first use computes the same value; a test override already stored wins.
    if (!gActive.compare_exchange_strong(expected, bits, std::memory_order_relaxed)) bits = expected;
  }
  return bits;
}

}  // namespace

TCpuFeatures CpuFeaturesForSetting(const char* value, TCpuFeatures detected) noexcept {
  if (value == nullptr) return detected;
  TCpuFeatures allowed;
  if (std::strcmp(value, "portable") == 0) {
    // nothing
  } else if (std::strcmp(value, "shani") == 0) {
    allowed.AesNi = allowed.ShaNi = true;
  } else if (std::strcmp(value, "avx2") == 0) {
    allowed.AesNi = allowed.Avx2 = true;
  } else if (std::strcmp(value, "avx512") == 0) {
    allowed.AesNi = allowed.Avx512 = true;
  } else {
    return detected;
  }
  return FromBits(ToBits(allowed) & ToBits(detected));
}

TCpuFeatures DetectCpuFeatures() noexcept { return FromBits(DetectBits()); }

TCpuFeatures ActiveCpuFeatures() noexcept { return FromBits(ActiveBits()); }

void SetCryptoPathForTesting(TCryptoPath path) noexcept {
  const unsigned bits = path == TCryptoPath::cpPortable ? 0 : DetectBits();
  gActive.store(bits | kInitBit, std::memory_order_relaxed);
}

void SetCpuFeaturesForTesting(TCpuFeatures features) noexcept {
  gActive.store((ToBits(features) & DetectBits()) | kInitBit, std::memory_order_relaxed);
}

}  // namespace kv
