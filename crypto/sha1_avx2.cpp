// Many PBKDF2 chains at once in AVX2 registers (see sha1_avx2.h): the lane code of the AVX-512
// path on 256-bit registers, eight chains per group (four for a rest of four or fewer). Without
// AVX-512's rotate each rotation costs two shifts and an or.
#include "crypto/sha1_avx2.h"

#ifdef KV_SHA_AVX2_AVAILABLE
#include <cstring>

#include "crypto/secure_buffer.h"

#define KV_LANES_FN __attribute__((target("avx2")))

namespace kv {

namespace {

#include "crypto/sha1_lanes.inc"

}  // namespace

KV_X86_ENTRY KV_LANES_FN void Avx2HmacIterate(const uint32_t innerState[5], const uint32_t outerState[5],
                                              uint32_t (*u)[5], uint32_t (*t)[5], size_t lanes,
                                              uint32_t count) noexcept {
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

}  // namespace kv

#endif
