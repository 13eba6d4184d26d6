// Speed of the inflate adaptor through each back end of the build (zlib, ISA-L) on the same deflate
// data, read in blocks of 512 KiB as the extraction worker reads them, in alternating runs.
//   inflate_bench                 the W1 data of the extraction benchmark (256 MiB of mkzip's text,
//                                 seed 1) deflated as mkzip does (zlib, level 6)
//   inflate_bench <zip>...        also the first member of each archive (deflated, not encrypted),
//                                 for example one made by another archiver
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "inflate/zstream.h"
#include "platform/stream.h"
#include "tools/mkzip/mkzip.h"
#include "zipformat/codec.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kW1Size = 256u << 20;
constexpr int32_t kBlock = 524288;  // what the unpacking run asks for
constexpr int kRounds = 7;

struct Sample {
  std::string name;
  std::vector<uint8_t> packed;  // raw deflate
  uint64_t plainSize = 0;
  uint32_t crc = 0;
};

Sample W1() {
  Sample s;
  s.name = "W1 data, mkzip (zlib level 6)";
  std::vector<uint8_t> plain(kW1Size);
  mkzip::MakeGenerator(mkzip::GenKind::Text, 1)->Fill(plain.data(), plain.size());
  s.plainSize = plain.size();
  s.crc = static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  s.packed.resize(deflateBound(&z, static_cast<uLong>(plain.size())));
  z.next_in = plain.data();
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = s.packed.data();
  z.avail_out = static_cast<uInt>(s.packed.size());
  deflate(&z, Z_FINISH);
  s.packed.resize(z.total_out);
  deflateEnd(&z);
  return s;
}

// The first member of an archive whose local header carries the sizes.
bool FromZip(const std::string& path, Sample& s) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> zip((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  kv::TLocalHeader h;
  if (!kv::DecodeLocalHeader(zip.data(), zip.size(), h) || h.Method != kv::kMethodDeflated ||
      (h.Flag & kv::kFlagEncrypted) != 0)
    return false;
  const size_t data = static_cast<size_t>(kv::kLocalHeaderSize) + h.NameLength + h.ExtraLength;
  if (h.CSize == 0 || h.CSize == kv::kZip64Marker32 || data + h.CSize > zip.size()) return false;
  s.name = "first member of " + path;
  s.packed.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                  zip.begin() + static_cast<std::ptrdiff_t>(data + h.CSize));
  s.plainSize = h.USize;
  s.crc = h.Crc;
  return true;
}

// One pass over the data through the adaptor: its seconds, and whether the output was right (its
// CRC-32 is computed only when asked, outside the timed passes).
bool OnePass(const Sample& s, TMemoryStream& src, std::vector<uint8_t>& block, bool check, double& seconds) {
  src.SetPosition(0);
  const auto t0 = Clock::now();
  TZDecompressionStream z(src, static_cast<int64_t>(s.packed.size()), -15);
  uint64_t total = 0;
  uint32_t crc = 0;
  int32_t n;
  do {
    n = z.Read(block.data(), kBlock);
    total += static_cast<uint64_t>(n);
    if (check) crc = static_cast<uint32_t>(crc32(crc, block.data(), static_cast<uInt>(n)));
  } while (n == kBlock);
  seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return total == s.plainSize && (!check || crc == s.crc);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Bench(const Sample& s) {
  std::printf("%s: %.1f MiB deflated to %.1f MiB (%.2f:1)\n", s.name.c_str(), s.plainSize / 1048576.0,
              s.packed.size() / 1048576.0, static_cast<double>(s.plainSize) / static_cast<double>(s.packed.size()));
  TMemoryStream src;
  src.Data() = s.packed;
  std::vector<uint8_t> block(kBlock);
  const TInflateBackEnd ends[] = {TInflateBackEnd::ibZlib, TInflateBackEnd::ibIsal};
  std::vector<double> times[2];
  // Round 0 checks the output of each back end; the alternating rounds after it are timed, so
  // that load from other processes hits both back ends alike.
  for (int round = 0; round <= kRounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      if (!InflateBackEndAvailable(ends[i])) continue;
      SetInflateBackEndForTesting(ends[i]);
      double t = 0;
      if (!OnePass(s, src, block, round == 0, t)) std::printf("  !! %s gave other bytes\n", i == 0 ? "zlib" : "ISA-L");
      if (round > 0) times[i].push_back(t);
    }
  }
  std::printf("  %-8s %10s %12s %12s\n", "back end", "median s", "MB/s", "vs zlib");
  double zlibRate = 0;
  for (int i = 0; i < 2; ++i) {
    if (times[i].empty()) {
      std::printf("  %-8s unavailable in this build\n", i == 0 ? "zlib" : "ISA-L");
      continue;
    }
    const double t = Median(times[i]);
    const double rate = static_cast<double>(s.plainSize) / 1e6 / t;
    if (i == 0) zlibRate = rate;
    std::printf("  %-8s %10.3f %12.0f %11.2fx\n", i == 0 ? "zlib" : "ISA-L", t, rate, zlibRate > 0 ? rate / zlibRate : 0.0);
  }
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  using namespace kv;
  std::printf("Inflate adaptor, blocks of %d bytes, median of %d alternating rounds (MB = 10^6 bytes of output)\n\n",
              kBlock, kRounds);
  Bench(W1());
  for (int i = 1; i < argc; ++i) {
    Sample s;
    if (!FromZip(argv[i], s)) {
      std::printf("\n%s: no deflated, unencrypted first member with sizes in its local header\n", argv[i]);
      continue;
    }
    std::printf("\n");
    Bench(s);
  }
  return 0;
}
