// Speed of the crypto subsystem next to OpenSSL 3 on the same buffers, through the accelerated and
// the portable code:
//   - DecryptStream over 256 MiB in memory (AES-256) against EVP AES-256-CTR followed by HMAC-SHA1;
//   - PBKDF2-HMAC-SHA1 derivations of key modes 1 and 3 (34 and 66 bytes, 1000 iterations) against
//     PKCS5_PBKDF2_HMAC_SHA1, and against the ceiling that the SHA-1 compression rate of this run
//     allows (one derivation costs 2 x 1000 x blocks compressions);
//   - the PBKDF2 inner loop through each code path (portable, SHA-NI, AVX2, AVX-512) with 1 to 32
//     chains side by side.
// Built with KV_BENCH_OPENSSL=0 (the Windows builds: no OpenSSL there) it leaves the OpenSSL
// columns out.
#ifndef KV_BENCH_OPENSSL
#define KV_BENCH_OPENSSL 1
#endif
#if KV_BENCH_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"
#include "crypto/encryption.h"
#include "crypto/fcrypt.h"
#include "crypto/hmac_sha1.h"
#include "crypto/lane_helper.h"
#include "crypto/sha1.h"
#include "platform/stream.h"
#include "platform/thread.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best of `runs` timings of f.
double BestSeconds(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, Seconds(Clock::now() - t0));
  }
  return best;
}

// Repeats f for at least `minSeconds`; returns calls per second.
double Rate(double minSeconds, const std::function<void()>& f) {
  f();  // warm up
  uint64_t calls = 0;
  const auto t0 = Clock::now();
  double elapsed = 0;
  do {
    f();
    ++calls;
    elapsed = Seconds(Clock::now() - t0);
  } while (elapsed < minSeconds);
  return static_cast<double>(calls) / elapsed;
}

// A read-only stream over a caller's buffer and a write-only one into a caller's buffer, so the
// measurement sees the cipher and the stream loop, not the growth of a memory stream.
class SpanReader : public TStream {
 public:
  SpanReader(const uint8_t* data, int64_t size) : FData(data), FSize(size) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n = std::min<int64_t>(count, FSize - FPos);
    std::memcpy(buffer, FData + FPos, static_cast<size_t>(n));
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == TSeekOrigin::soBeginning ? offset : (origin == TSeekOrigin::soCurrent ? FPos + offset : FSize + offset);
    return FPos;
  }

 private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};

class SpanWriter : public TStream {
 public:
  SpanWriter(uint8_t* data, int64_t size) : FData(data), FSize(size) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    const int64_t n = std::min<int64_t>(count, FSize - FPos);
    std::memcpy(FData + FPos, buffer, static_cast<size_t>(n));
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == TSeekOrigin::soBeginning ? offset : (origin == TSeekOrigin::soCurrent ? FPos + offset : FSize + offset);
    return FPos;
  }

 private:
  uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};

constexpr size_t kBody = 256u << 20;
constexpr int32_t kWorkBuffer = 524288;  // what the unpacking run asks for
constexpr int kRuns = 5;

// A code path: the fast paths it turns on (a processor that has only those would run it).
struct TPath {
  const char* name;
  TCpuFeatures features;
  bool openssl;  // measure OpenSSL beside it
};

// The paths this processor offers: everything detected, each key-derivation path alone (as
// KAVREK_CPU selects them), and the portable code.
std::vector<TPath> Paths(const TCpuFeatures& cpu) {
  std::vector<TPath> paths;
  if (cpu.AesNi || cpu.ShaNi || cpu.Avx2 || cpu.Avx512) paths.push_back({"accelerated", cpu, true});
  if (cpu.ShaNi) paths.push_back({"shani", CpuFeaturesForSetting("shani", cpu), false});
  if (cpu.Avx2) paths.push_back({"avx2", CpuFeaturesForSetting("avx2", cpu), false});
  if (cpu.Avx512) paths.push_back({"avx512", CpuFeaturesForSetting("avx512", cpu), false});
  paths.push_back({"portable", TCpuFeatures{}, true});
  return paths;
}

struct DecryptFigures {
  double kavrek = 0;   // MiB/s
  double openssl = 0;  // MiB/s
};

DecryptFigures BenchDecrypt(const TPath& path, const std::vector<uint8_t>& stream, const std::vector<uint8_t>& plain,
                            std::vector<uint8_t>& out, std::vector<uint8_t>& sslOut) {
  SetCpuFeaturesForTesting(path.features);
  TEncryption dec("benchmark password", 3, kWorkBuffer);
  bool ok = true;
  auto kavrek = [&] {
    SpanReader src(stream.data(), static_cast<int64_t>(stream.size()));
    SpanWriter dst(out.data(), static_cast<int64_t>(out.size()));
    ok = ok && dec.DecryptStream(src, &dst, static_cast<int64_t>(stream.size()), false);
  };

#if KV_BENCH_OPENSSL
  // OpenSSL: AES-256-CTR over the ciphertext, then HMAC-SHA1 over the same bytes.
  const uint8_t* cipher = stream.data() + 18;
  uint8_t key[32], iv[16] = {}, macKey[32], mac[20];
  std::memset(key, 0x11, sizeof key);
  std::memset(macKey, 0x22, sizeof macKey);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto openssl = [&] {
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv);
    int len = 0;
    EVP_EncryptUpdate(ctx, sslOut.data(), &len, cipher, static_cast<int>(kBody));
    unsigned int macLen = 0;
    HMAC(EVP_sha1(), macKey, sizeof macKey, cipher, kBody, mac, &macLen);
  };
#else
  auto openssl = [] {};
#endif
  // Alternating runs, best of each: load from other processes hits both sides alike.
  double t = 1e30, o = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    t = std::min(t, BestSeconds(1, kavrek));
    if (KV_BENCH_OPENSSL) o = std::min(o, BestSeconds(1, openssl));
  }
#if KV_BENCH_OPENSSL
  EVP_CIPHER_CTX_free(ctx);
#endif
  if (!ok || out != plain) std::printf("  !! DecryptStream failed or gave other bytes\n");
  const double mib = static_cast<double>(kBody) / (1 << 20);
  return {mib / t, KV_BENCH_OPENSSL ? mib / o : 0};
}

struct Pbkdf2Figures {
  double kavrek = 0;   // derivations per second on one thread
  double helped = 0;   // the same with the helper thread taking half of the chains (0: not run)
  double openssl = 0;
  double ceiling = 0;  // one thread's ceiling
};

// SHA-1 compressions per second of one chain of single-block calls (each depends on the previous
// result, as PBKDF2's iterations do) and of long multi-block calls; one window of each.
void CompressionRates(double seconds, double& single, double& bulk) {
  static std::vector<uint8_t> data(16 * 1024, 0x5A);
  static uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  constexpr int kChain = 10000;
  const TSha1Impl& sha = Sha1ChooseImpl();
  single = std::max(single, kChain * Rate(seconds, [&] {
    for (int j = 0; j < kChain; ++j) sha.CompressBlocks(h, data.data(), 1);
  }));
  bulk = std::max(bulk, static_cast<double>(data.size() / 64) *
                            Rate(seconds, [&] { sha.CompressBlocks(h, data.data(), data.size() / 64); }));
}

// Windows of PBKDF2 (ours and OpenSSL's) alternate with windows of the compression rate, best of
// each: the ceiling comes from the same stretch of time as the derivations.
Pbkdf2Figures BenchPbkdf2(const TPath& path, uint32_t outLength, double& single, double& bulk) {
  SetCpuFeaturesForTesting(path.features);
  const uint8_t password[] = "benchmark password";
  const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint32_t saltLength = outLength <= 34 ? 8 : 16;
  uint8_t out[66];
  Pbkdf2Figures f;
  for (int i = 0; i < kRuns; ++i) {
    CompressionRates(0.1, single, bulk);
    SetLaneHelperModeForTesting(TLaneHelperMode::lhOff);
    f.kavrek = std::max(f.kavrek, Rate(0.2, [&] {
      Pbkdf2Sha1(password, sizeof password - 1, salt, saltLength, 1000, out, outLength);
    }));
    SetLaneHelperModeForTesting(TLaneHelperMode::lhAuto);
    if (ProcessorCount() >= 2) {
      f.helped = std::max(f.helped, Rate(0.2, [&] {
        Pbkdf2Sha1(password, sizeof password - 1, salt, saltLength, 1000, out, outLength);
      }));
    }
#if KV_BENCH_OPENSSL
    if (path.openssl) {
      f.openssl = std::max(f.openssl, Rate(0.2, [&] {
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password), sizeof password - 1, salt,
                               static_cast<int>(saltLength), 1000, static_cast<int>(outLength), out);
      }));
    }
#endif
  }
  const uint32_t blocks = (outLength + 19) / 20;
  // The better of the two compression rates gives the stricter ceiling.
  f.ceiling = std::max(single, bulk) / (2.0 * 1000 * blocks);
  return f;
}

// Million SHA-1 compressions per second of the PBKDF2 inner loop with `lanes` chains side by side
// (two compressions per iteration and chain), one thread, best of a few windows.
double LaneRate(const TPath& path, size_t lanes) {
  SetCpuFeaturesForTesting(path.features);
  constexpr uint32_t kCount = 1000;
  constexpr size_t kMaxLanes = 32;
  const uint32_t inner[5] = {1, 2, 3, 4, 5}, outer[5] = {6, 7, 8, 9, 10};
  uint32_t u[kMaxLanes][5], t[kMaxLanes][5];
  lanes = std::min(lanes, kMaxLanes);
  for (size_t l = 0; l < kMaxLanes; ++l) {
    for (int j = 0; j < 5; ++j) u[l][j] = t[l][j] = static_cast<uint32_t>(l * 5 + j);
  }
  const THmacLanes impl = HmacSha1ChooseLanes();
  double best = 0;
  for (int i = 0; i < kRuns; ++i) {
    best = std::max(best, Rate(0.1, [&] { impl.Iterate(inner, outer, u, t, lanes, kCount); }));
  }
  return best * 2.0 * kCount * static_cast<double>(lanes) / 1e6;
}

// "-" where a figure was not measured.
std::string Figure(double v, const char* format) {
  if (v <= 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

}  // namespace
}  // namespace kv

int main() {
  using namespace kv;
  const TCpuFeatures cpu = DetectCpuFeatures();
  std::printf("CPU: AES-NI %s, SHA-NI %s, AVX2 %s, AVX-512 %s (as this build can use them); %d processors\n",
              cpu.AesNi ? "yes" : "no", cpu.ShaNi ? "yes" : "no", cpu.Avx2 ? "yes" : "no", cpu.Avx512 ? "yes" : "no",
              static_cast<int>(ProcessorCount()));
#if KV_BENCH_OPENSSL
  std::printf("OpenSSL: %s\n\n", OpenSSL_version(OPENSSL_VERSION));
#else
  std::printf("OpenSSL: not in this build\n\n");
#endif

  // One AES-256 stream of 256 MiB, made once.
  std::vector<uint8_t> plain(kBody);
  uint32_t x = 1;
  for (auto& b : plain) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  std::vector<uint8_t> stream(kBody + 28);
  {
    TEncryption enc("benchmark password", 3, kWorkBuffer);
    SpanReader src(plain.data(), static_cast<int64_t>(plain.size()));
    SpanWriter dst(stream.data(), static_cast<int64_t>(stream.size()));
    if (!enc.EncryptStream(src, dst, false)) {
      std::printf("EncryptStream failed\n");
      return 1;
    }
  }
  std::vector<uint8_t> out(kBody), sslOut(KV_BENCH_OPENSSL ? kBody : 0);

  const std::vector<TPath> paths = Paths(cpu);
  std::printf("DecryptStream, 256 MiB in memory, AES-256 (best of %d alternating runs)\n", kRuns);
  std::printf("  %-12s %12s %22s %8s\n", "path", "kavrek MiB/s", "OpenSSL CTR+HMAC MiB/s", "ratio");
  for (const TPath& p : paths) {
    if (!p.openssl) continue;  // the key-derivation paths alone decrypt as the accelerated one does
    const auto f = BenchDecrypt(p, stream, plain, out, sslOut);
    std::printf("  %-12s %12.0f %22s %8s\n", p.name, f.kavrek, Figure(f.openssl, "%.0f").c_str(),
                Figure(f.openssl > 0 ? f.kavrek / f.openssl : 0, "%.2fx").c_str());
  }

  std::printf("\nPBKDF2-HMAC-SHA1, 1000 iterations (derivations per second)\n");
  std::printf("  (kavrek on one thread against OpenSSL and the one-thread SHA-1 ceiling; the last column with\n"
              "  the helper thread that takes half of the chains when two processors are available)\n");
  std::printf("  %-12s %-6s %10s %10s %8s %10s %12s %12s\n", "path", "output", "kavrek", "OpenSSL", "ratio", "ceiling",
              "of ceiling", "2 threads");
  std::vector<std::array<double, 2>> rates(paths.size(), std::array<double, 2>{});
  for (size_t i = 0; i < paths.size(); ++i) {
    for (uint32_t len : {34u, 66u}) {
      const auto f = BenchPbkdf2(paths[i], len, rates[i][0], rates[i][1]);
      std::printf("  %-12s %3u B  %10.0f %10s %8s %10.0f %11.2f %12s\n", paths[i].name, len, f.kavrek,
                  Figure(f.openssl, "%.0f").c_str(), Figure(f.openssl > 0 ? f.kavrek / f.openssl : 0, "%.2fx").c_str(),
                  f.ceiling, f.kavrek / f.ceiling, Figure(f.helped, "%.0f").c_str());
    }
  }
  std::printf("\nSHA-1 compressions per second (best windows of the PBKDF2 runs)\n");
  for (size_t i = 0; i < paths.size(); ++i) {
    std::printf("  %-12s single-block chain %7.2f M/s, multi-block calls %7.2f M/s\n", paths[i].name,
                rates[i][0] / 1e6, rates[i][1] / 1e6);
  }

  std::printf("\nPBKDF2 inner loop, chains side by side (million SHA-1 compressions per second, one thread)\n");
  const size_t laneCounts[] = {1, 2, 4, 8, 16, 32};
  std::printf("  %-12s", "path");
  for (size_t n : laneCounts) std::printf(" %6zu ch", n);
  std::printf("\n");
  for (const TPath& p : paths) {
    std::printf("  %-12s", p.name);
    for (size_t n : laneCounts) std::printf(" %9.1f", LaneRate(p, n));
    std::printf("\n");
  }
  SetCryptoPathForTesting(TCryptoPath::cpAccelerated);
  return 0;
}
