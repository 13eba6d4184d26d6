// Helpers shared by the fuzz targets: a reader that takes values off the front of a fuzz input, a
// check that ends the run with a message (the fuzzer keeps the input as a crash), and a scratch
// directory for the targets that need files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kv::fuzz {

// The password of every encrypted seed and of the targets that decrypt.
inline constexpr char kPassword[] = "fuzz-password";

// Takes bytes off the front of the input; past its end every value is 0 and every piece empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  uint8_t Byte();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  std::vector<uint8_t> Take(size_t n);  // up to n bytes
  std::vector<uint8_t> Rest();
  size_t Remaining() const { return FSize - FPos; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// A small deterministic generator for choices that should not eat input bytes (read sizes).
class Choices {
 public:
  explicit Choices(uint64_t seed) : FState(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next();
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  uint64_t FState;
};

[[noreturn]] void Fail(const char* what, const char* file, int line);
#define KV_FUZZ_CHECK(cond) ((cond) ? (void)0 : ::kv::fuzz::Fail(#cond, __FILE__, __LINE__))

// A directory of this process below the system temporary directory (GetTempDir), made on first
// use and removed when the process ends normally.
const std::filesystem::path& ScratchDir();

void WriteBytes(const std::filesystem::path& p, const uint8_t* data, size_t size);
String ToText(const std::filesystem::path& p);

// Every entry below dir, as paths relative to dir, sorted (directories included).
std::vector<std::string> ListTree(const std::filesystem::path& dir);
// Removes dir with everything in it, whatever permissions extraction gave the entries.
void RemoveTree(const std::filesystem::path& dir);

}  // namespace kv::fuzz
