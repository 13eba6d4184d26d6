// Speed of the directory reader on an archive whose member names are encrypted (AES-256): names
// per second next to the PBKDF2 derivation rate of key mode 3 (FCryptInit), measured in the same
// run and alternated so that machine load hits both alike. Each encrypted name costs one
// derivation, so the derivation rate is the ceiling; the target is at least 0.95 of it. Both rates
// are taken on the thread's CPU time (the reader runs on one thread), which a busy machine
// disturbs far less than the wall clock; the wall-clock rates are shown beside them. The archives
// are written by a child process, so that the peak resident set reported after reading a small and
// a large directory belongs to the reader alone and shows the memory per member.
//
//   dir_bench [members] [rounds]      (default 20000 members, 3 rounds)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_read.h"
#include "crypto/fcrypt.h"
#include "platform/text.h"
#include "tools/mkzip/mkzip.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Rates {
  double cpu;   // per CPU second
  double wall;  // per wall-clock second
};

constexpr char kPassword[] = "bench password";

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;  // KiB on Linux
}

void MakeArchive(const std::filesystem::path& p, int members) {
  mkzip::Options o;
  o.password = kPassword;
  o.keyMode = 3;
  o.encryptNames = true;
  o.encryptData = false;  // the directory read never touches member data
  std::vector<mkzip::Member> m;
  m.reserve(static_cast<size_t>(members));
  for (int i = 0; i < members; ++i) {
    m.push_back(mkzip::Member::Text("folder" + std::to_string(i / 100) + "/document-" + std::to_string(i) + ".txt",
                                    "x"));
  }
  mkzip::WriteZip(p, o, m);
}

// Derivations of key mode 3 over at least minSeconds of CPU time.
Rates DerivationRate(double minSeconds) {
  const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t verifier[2];
  TFCryptContext ctx;
  const auto* pw = reinterpret_cast<const uint8_t*>(kPassword);
  const uint32_t pwLen = sizeof kPassword - 1;
  FCryptInit(3, pw, pwLen, salt, verifier, ctx);
  uint64_t calls = 0;
  const auto t0 = Clock::now();
  const double c0 = ThreadCpuSeconds();
  double cpu = 0;
  do {
    FCryptInit(3, pw, pwLen, salt, verifier, ctx);
    ++calls;
    cpu = ThreadCpuSeconds() - c0;
  } while (cpu < minSeconds);
  const double wall = Seconds(Clock::now() - t0);
  return {static_cast<double>(calls) / cpu, static_cast<double>(calls) / wall};
}

// Names per second of one directory read.
Rates NamesPerSecond(const std::filesystem::path& p, int expected) {
  TZipRead r(p.u16string(), kPassword, 3, 0);
  const auto t0 = Clock::now();
  const double c0 = ThreadCpuSeconds();
  r.ReadDirectory(nullptr);
  const double cpu = ThreadCpuSeconds() - c0;
  const double wall = Seconds(Clock::now() - t0);
  if (r.Directory().Count() != expected) {
    std::fprintf(stderr, "read %d names, expected %d\n", r.Directory().Count(), expected);
    std::exit(1);
  }
  return {expected / cpu, expected / wall};
}

// The archives are written in a child, whose buffers must not count in the reader's peak.
void MakeArchivesInChild(const std::filesystem::path& a, int na, const std::filesystem::path& b, int nb) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    MakeArchive(a, na);
    MakeArchive(b, nb);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "writing the archives failed\n");
    std::exit(1);
  }
}

int Main(int argc, char** argv) {
  const int members = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int small = std::max(1, members / 4);
  const auto dir = std::filesystem::temp_directory_path() / ("kv-dir-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto bigZip = dir / "big.zip", smallZip = dir / "small.zip";

  std::printf("writing archives of %d and %d members with encrypted names (AES-256)...\n", small, members);
  MakeArchivesInChild(smallZip, small, bigZip, members);
  std::printf("archive size: %.1f MiB\n", static_cast<double>(std::filesystem::file_size(bigZip)) / (1 << 20));

  NamesPerSecond(smallZip, small);
  const long rssSmall = PeakRssKiB();

  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    const Rates before = DerivationRate(0.5);
    const Rates names = NamesPerSecond(bigZip, members);
    const Rates after = DerivationRate(0.5);
    const Rates derive{(before.cpu + after.cpu) / 2, (before.wall + after.wall) / 2};
    const double ratio = names.cpu / derive.cpu;
    std::printf("round %d: %7.0f names/s, %7.0f derivations/s (mode 3) per CPU second: ratio %.3f"
                "   [wall clock: %7.0f / %7.0f = %.3f]\n",
                i + 1, names.cpu, derive.cpu, ratio, names.wall, derive.wall, names.wall / derive.wall);
    ratios.push_back(ratio);
  }
  const long rssBig = PeakRssKiB();
  std::filesystem::remove_all(dir);

  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  std::printf("median ratio %.3f (target >= 0.95)\n", median);
  std::printf("peak RSS: %ld KiB after %d members, %ld KiB after %d members (%.0f bytes per extra member)\n",
              rssSmall, small, rssBig, members,
              static_cast<double>(rssBig - rssSmall) * 1024.0 / std::max(1, members - small));
  return median >= 0.95 ? 0 : 1;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) { return kv::Main(argc, argv); }
