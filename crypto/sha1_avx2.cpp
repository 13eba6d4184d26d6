// Many PBKDF2 chains at once in AVX2 registers (see sha1_avx2.h): the lane code of the AVX-512
// path on 256-bit registers, eight chains per group (four for a rest of four or fewer). Without
// AVX-512's rotate each rotation costs two shifts and an or.
#include "crypto/sha1_avx2.h"

#include "crypto/cpu_features.h"
#include "crypto/x86_target.h"

#ifdef KV_CRYPTO_WIDE_VECTORS
#include <cstring>

#include "crypto/secure_buffer.h"

#define KV_LANES_FN __attribute__((target("avx2")))

namespace kv {

namespace {

#include "crypto/sha1_lanes.inc"

KV_X86_ENTRY KV_LANES_FN void Iterate(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5],
                                       uint32_t (*t)[5], size_t lanes, uint32_t count) noexcept {
  while (lanes > 0) {
    const size_t take = lanes < 8 ? lanes : 8;
    if (take > 4) {
      IterateGroup<8>(innerState, outerState, u, t, take, count);
    } else {
      IterateGroup<4>(innerState, outerState, u, t, take, count);
    }
    u += take;
    t += take;
    lanes -= take;
  }
}

constexpr THmacLanesImpl kLanes{"AVX2", &Iterate};

}  // namespace

const THmacLanesImpl* Avx2HmacLanesImpl() noexcept { return ActiveCpuFeatures().Avx2 ? &kLanes : nullptr; }

}  // namespace kv

#else

namespace kv {

const THmacLanesImpl* Avx2HmacLanesImpl() noexcept { return nullptr; }

}  // namespace kv

#endif
