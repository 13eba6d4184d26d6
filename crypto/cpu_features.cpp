/*
 * Works out which accelerated instruction sets the processor, the operating system and the build
 * offer together, and holds the active choice as a bit mask in one atomic. The first query fills
 * the mask from detection narrowed by the environment setting, and later queries just load it. The
 * test setters replace the mask and do not look at the environment. Callers see the mask as a
 * TCpuFeatures, converted by ToBits and FromBits.
 */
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
constexpr unsigned kVaesBit = 16;
// Marks the mask as filled. Without it a portable choice, which has no feature bits, would look
// like one not made yet and be detected again.
constexpr unsigned kInitBit = 0x80;

// CPUID leaves and feature bits: leaf 1 ECX, leaf 7 (sub-leaf 0) EBX and ECX.
constexpr unsigned kLeafFeatures = 1;
constexpr unsigned kLeafExtendedFeatures = 7;
constexpr unsigned kLeaf1EcxSsse3 = 9;
constexpr unsigned kLeaf1EcxSse41 = 19;
constexpr unsigned kLeaf1EcxAes = 25;
constexpr unsigned kLeaf1EcxOsxsave = 27;
constexpr unsigned kLeaf1EcxAvx = 28;
constexpr unsigned kLeaf7EbxAvx2 = 5;
constexpr unsigned kLeaf7EbxAvx512f = 16;
constexpr unsigned kLeaf7EbxSha = 29;
constexpr unsigned kLeaf7EbxAvx512vl = 31;
constexpr unsigned kLeaf7EcxVaes = 9;
// XCR0: register state the system saves on a switch. SSE and AVX (ymm upper halves); opmask and
// the upper 256 bits of zmm0-15 and all of zmm16-31.
constexpr unsigned kXcr0SseAvx = 0x06;
constexpr unsigned kXcr0Avx512 = 0xE0;

[[maybe_unused]] constexpr bool Bit(unsigned reg, unsigned bit) { return ((reg >> bit) & 1) != 0; }

unsigned DetectBits() noexcept {
  unsigned bits = 0;
#ifdef KV_CRYPTO_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return 0;
  const unsigned maxLeaf = a;
  if (__get_cpuid(kLeafFeatures, &a, &b, &c, &d) == 0) return 0;
  const bool ssse3 = Bit(c, kLeaf1EcxSsse3);
  const bool sse41 = Bit(c, kLeaf1EcxSse41);
  const bool aes = Bit(c, kLeaf1EcxAes);
  [[maybe_unused]] const bool osxsave = Bit(c, kLeaf1EcxOsxsave);
  [[maybe_unused]] const bool avx = Bit(c, kLeaf1EcxAvx);
  if (aes && ssse3 && sse41) bits |= kAesBit;
  // Unlike __get_cpuid, __cpuid_count does not check the leaf, so the highest one from leaf 0 is
  // compared first.
  if (maxLeaf >= kLeafExtendedFeatures) {
    __cpuid_count(kLeafExtendedFeatures, 0, a, b, c, d);
    const bool sha = Bit(b, kLeaf7EbxSha);
    if (sha && ssse3 && sse41) bits |= kShaBit;
#ifdef KV_CRYPTO_WIDE_VECTORS
    const bool avx2 = Bit(b, kLeaf7EbxAvx2);
    const bool avx512f = Bit(b, kLeaf7EbxAvx512f);
    const bool avx512vl = Bit(b, kLeaf7EbxAvx512vl);
    unsigned xcr0 = 0;
    // xgetbv is an invalid instruction unless the system has enabled it, which OSXSAVE reports.
    // Otherwise xcr0 stays 0 and the state tests below fail.
    if (osxsave) {
      unsigned high = 0;
      __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    }
    if (avx && avx2 && (xcr0 & kXcr0SseAvx) == kXcr0SseAvx) bits |= kAvx2Bit;
    // All bits must be set, 0x06 | 0xE0 = 0xE6. An xcr0 of 0x07 passes the AVX2 test but gives
    // 0x06 here, so the AVX-512 paths stay off.
    const unsigned avx512State = kXcr0SseAvx | kXcr0Avx512;
    if (avx512f && avx512vl && (xcr0 & avx512State) == avx512State) bits |= kAvx512Bit;
    // AES-NI is required too, because the VAES implementation hands single blocks and tails to it.
    // kAesBit must therefore be settled before this line.
    if (avx512f && Bit(c, kLeaf7EcxVaes) && (bits & kAesBit) && (xcr0 & avx512State) == avx512State) bits |= kVaesBit;
#endif
  }
#endif
  return bits;
}

unsigned ToBits(TCpuFeatures f) noexcept {
  return (f.AesNi ? kAesBit : 0) | (f.ShaNi ? kShaBit : 0) | (f.Avx512 ? kAvx512Bit : 0) | (f.Avx2 ? kAvx2Bit : 0) |
         (f.Vaes ? kVaesBit : 0);
}

TCpuFeatures FromBits(unsigned bits) noexcept {
  TCpuFeatures f;
  f.AesNi = (bits & kAesBit) != 0;
  f.ShaNi = (bits & kShaBit) != 0;
  f.Avx512 = (bits & kAvx512Bit) != 0;
  f.Avx2 = (bits & kAvx2Bit) != 0;
  f.Vaes = (bits & kVaesBit) != 0;
  return f;
}

unsigned InitialBits() noexcept {
  // Read once: the choice holds for the whole run.
  return ToBits(CpuFeaturesForSetting(std::getenv("KAVREK_CPU"), FromBits(DetectBits())));
}

// Relaxed order is enough: the mask is complete in itself and no other data is published through
// it.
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
  // Starts with every path off, which is already the answer for portable. Names must match
  // exactly, so AVX2 in capitals counts as an unknown value and leaves everything detected.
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
  // Masked with detection, so a test cannot switch on instructions the processor would fault on.
  gActive.store((ToBits(features) & DetectBits()) | kInitBit, std::memory_order_relaxed);
}

}  // namespace kv
