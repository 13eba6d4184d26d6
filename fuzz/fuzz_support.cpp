/*
 * Byte is the one place where an input is read a value at a time, so the wider readers build on it
 * and inherit its zeros past the end. The scratch directory is made by the first ScratchDir call
 * and then serves the whole process; targets write into it with WriteBytes and look at the result
 * with ListTree. Its removal hangs on a static destructor, which a failed check skips because Fail
 * aborts.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "fs/paths.h"

namespace kv::fuzz {

namespace fsys = std::filesystem;

uint8_t Input::Byte() { return FPos < FSize ? FData[FPos++] : 0; }

// Little-endian: the bytes 34 12 give 0x1234. The low half is read in its own statement because
// C++ leaves the evaluation order of the operands of | open.
uint16_t Input::U16() {
  const uint16_t lo = Byte();
  return static_cast<uint16_t>(lo | (Byte() << 8));
}

uint32_t Input::U32() {
  const uint32_t lo = U16();
  return lo | (static_cast<uint32_t>(U16()) << 16);
}

uint64_t Input::U64() {
  const uint64_t lo = U32();
  return lo | (static_cast<uint64_t>(U32()) << 32);
}

std::vector<uint8_t> Input::Take(size_t n) {
  // The clamp keeps FPos at or below FSize, without which Remaining would wrap around.
  n = std::min(n, Remaining());
  std::vector<uint8_t> out(FData + FPos, FData + FPos + n);
  FPos += n;
  return out;
}

std::vector<uint8_t> Input::Rest() { return Take(Remaining()); }

uint32_t Choices::Next() {
  // xorshift64*
  FState ^= FState >> 12;
  FState ^= FState << 25;
  FState ^= FState >> 27;
  return static_cast<uint32_t>((FState * 0x2545F4914F6CDD1Dull) >> 32);
}

void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

namespace {

fsys::path MakeScratchDir() {
  const fsys::path base = fsys::u8path(StringToUtf8(GetTempDir()));
  std::random_device rd;
  for (;;) {
    fsys::path candidate = base / ("kavrek-fuzz-" + std::to_string(rd()));
    // False means the name already exists, so another is drawn; other errors throw.
    if (fsys::create_directory(candidate)) return candidate;
  }
}

struct Scratch {
  fsys::path dir = MakeScratchDir();
  ~Scratch() { RemoveTree(dir); }
};

}  // namespace

const fsys::path& ScratchDir() {
  static Scratch scratch;
  return scratch.dir;
}

void WriteBytes(const fsys::path& p, const uint8_t* data, size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  KV_FUZZ_CHECK(f.good());
}

String ToText(const fsys::path& p) { return Utf8ToString(p.string()); }

std::vector<std::string> ListTree(const fsys::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(dir, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(fsys::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void RemoveTree(const fsys::path& dir) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present.
  if (!fsys::exists(fsys::symlink_status(dir, ec))) return;
  // Extracted entries may be read-only; directories need write and search permission to be emptied.
  fsys::permissions(dir, fsys::perms::owner_all, fsys::perm_options::add, ec);
  for (auto it = fsys::recursive_directory_iterator(dir, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links; without the second test a link would change permissions on its
    // target, possibly outside dir.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
  }
  fsys::remove_all(dir, ec);
}

}  // namespace kv::fuzz
