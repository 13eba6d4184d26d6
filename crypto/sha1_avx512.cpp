// Many PBKDF2 chains at once in AVX-512 registers (see sha1_avx512.h). One SHA-NI unit computes
// one compression at a time; sixteen 32-bit lanes of a 512-bit register compute sixteen, which
// makes a batch of derivations several times faster than one after the other.
#include "crypto/sha1_avx512.h"

#include "crypto/cpu_features.h"
#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_WIDE_VECTORS
#include <cstring>

#include "crypto/secure_buffer.h"

#define KV_LANES_FN __attribute__((target("avx512f,avx512vl")))

namespace kv {

namespace {

#include "crypto/sha1_lanes.inc"

KV_X86_ENTRY KV_LANES_FN void Iterate(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5],
                                       uint32_t (*t)[5], size_t lanes, uint32_t count) noexcept {
  while (lanes > 0) {
    // the widest group pays for all its lanes: take the narrowest one that holds the rest
    size_t take;
    if (lanes > 8) {
      take = lanes < 16 ? lanes : 16;
      IterateGroup<16>(innerState, outerState, u, t, take, count);
    } else if (lanes > 4) {
      take = lanes;
      IterateGroup<8>(innerState, outerState, u, t, take, count);
    } else {
      take = lanes;
      IterateGroup<4>(innerState, outerState, u, t, take, count);
    }
    u += take;
    t += take;
    lanes -= take;
  }
}

constexpr THmacLanesImpl kLanes{"AVX-512", &Iterate};

}  // namespace

const THmacLanesImpl* Avx512HmacLanesImpl() noexcept { return ActiveCpuFeatures().Avx512 ? &kLanes : nullptr; }

}  // namespace kv

#else

namespace kv {

const THmacLanesImpl* Avx512HmacLanesImpl() noexcept { return nullptr; }

}  // namespace kv

#endif
