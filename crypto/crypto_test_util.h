// Helpers shared by the crypto tests: hex conversion and a fixture that runs one test body through
// the portable code and through the CPU-accelerated code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"

namespace kv::test {

inline std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : hex) {
    const int v = nibble(c);
    if (v < 0) continue;  // spaces group the digits
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

inline std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// Fast paths the accelerated run of a suite exercises; the run is skipped when the path it takes
// has none of them, so a missing path never shows up as passed. kNeedLanes: the AVX2 or AVX-512
// lanes that run several key-derivation chains side by side.
enum TNeed : unsigned { kNeedAes = 1, kNeedSha = 2, kNeedLanes = 4 };

// The accelerated run takes the path KAVREK_CPU names (everything the processor offers when it is
// unset), so one run per value puts the same known answers through each path the processor has.
template <unsigned Need>
class CryptoPathTest : public ::testing::TestWithParam<TCryptoPath> {
 protected:
  void SetUp() override {
    FSaved = ActiveCpuFeatures();
    if (GetParam() == TCryptoPath::cpPortable) {
      SetCryptoPathForTesting(TCryptoPath::cpPortable);
      return;
    }
    const char* setting = std::getenv("KAVREK_CPU");
    const TCpuFeatures path = CpuFeaturesForSetting(setting, DetectCpuFeatures());
    const bool aes = (Need & kNeedAes) && path.AesNi;
    const bool sha = (Need & kNeedSha) && path.ShaNi;
    const bool lanes = (Need & kNeedLanes) && (path.Avx2 || path.Avx512);
    if (!aes && !sha && !lanes) {
      GTEST_SKIP() << "accelerated path unavailable: this CPU (or build"
                   << (setting != nullptr ? std::string(", or KAVREK_CPU=") + setting : std::string()) << ") lacks "
                   << ((Need & kNeedAes) ? "AES-NI " : "") << ((Need & kNeedSha) ? "SHA-NI " : "")
                   << ((Need & kNeedLanes) ? "AVX2/AVX-512 lanes" : "");
    }
    SetCpuFeaturesForTesting(path);
  }
  void TearDown() override { SetCpuFeaturesForTesting(FSaved); }

 private:
  TCpuFeatures FSaved;
};

inline std::string PathName(const ::testing::TestParamInfo<TCryptoPath>& info) {
  return info.param == TCryptoPath::cpPortable ? "Portable" : "Accelerated";
}

#define KV_INSTANTIATE_PATHS(Suite)                                                                             \
  INSTANTIATE_TEST_SUITE_P(Paths, Suite,                                                                       \
                           ::testing::Values(::kv::TCryptoPath::cpPortable, ::kv::TCryptoPath::cpAccelerated), \
                           ::kv::test::PathName)

}  // namespace kv::test
