// A ZIP writer for tests, soak runs and benchmarks (not part of the product). It writes what the
// reader has to cope with: stored and deflated members, WinZip AES members (AE-1/AE-2, key modes
// 1-3) through the project's own TEncryption, encrypted names (flag bit 8 with an 0x9909 blob),
// UTF-8 and OEM names, DOS times and attributes, data descriptors, forced ZIP64 records, entry and
// archive comments, split sets (.z01, .z02, ..., .zip) and deliberately damaged variants. Member
// data come from memory, from a file or from a deterministic generator, and are streamed: members
// of several GiB are written without holding them in memory. The archive itself is written by the
// product's writer (pack/zip_writer.h); the damage is added here, through its hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pack/zip_writer.h"

namespace kv::mkzip {

// Deterministic data: text-like (about 3:1 under deflate), random, or zeros.
enum class GenKind { Text, Random, Zeros };

class DataGen {
 public:
  virtual ~DataGen() = default;
  // The next n bytes of the sequence.
  virtual void Fill(uint8_t* p, size_t n) = 0;
};
std::unique_ptr<DataGen> MakeGenerator(GenKind kind, uint64_t seed);
// "text", "random", "zeros"; false for anything else.
bool ParseGenKind(const std::string& s, GenKind& kind);

// Faults written on purpose, per member.
enum class Damage {
  None,
  FlipCiphertext,   // one byte of the encrypted data flipped (the authentication code no longer fits)
  FlipNameBlob,     // one ciphertext byte of the 0x9909 blob flipped
  ExtraPastArea,    // central extra area: the last field claims 100 bytes more than the area holds
  ExtraStrayBytes,  // central extra area: ends with 2 bytes too few for a field header
  CentralSignature, // central header signature broken
  Method12,         // central header method 12
  NoNameField,      // flag bit 8 set, but no 0x9909 field
  EmptyNameField,   // 0x9909 field present, but an empty name field
};
// "flip-data", "flip-name", "extra-past-area", "extra-stray", "central-sig", "method12",
// "no-name-field", "empty-name-field"; false for anything else.
bool ParseDamage(const std::string& s, Damage& damage);

// A member: the writer's entry (name and format choices) and where its data come from.
struct Member : zipw::Entry {
  // Exactly one source: data, a generator (genSize bytes), or a file.
  std::vector<uint8_t> data;
  bool generated = false;
  GenKind genKind = GenKind::Text;
  uint64_t genSeed = 1;
  uint64_t genSize = 0;
  std::filesystem::path file;

  uint16_t disk = 0xFFFF;  // disk number written in the central header; 0xFFFF: the real one
  Damage damage = Damage::None;

  static Member Bytes(std::string name, std::vector<uint8_t> data);
  static Member Text(std::string name, const std::string& text);
  static Member Generated(std::string name, uint64_t size, GenKind kind, uint64_t seed = 1);
  static Member File(std::string name, std::filesystem::path path);
};

struct Options : zipw::WriterOptions {
  // End records as written (for damaged variants): a total entry count that replaces the real
  // one (ZIP64 records get it whole, the classic one its low 16 bits), and a broken locator.
  int64_t entryCountOverride = -1;
  bool breakLocator = false;
};

// Where things went: the files written (segments first, the main file last) and, per file, the
// offsets at which its structures start (for truncation tests).
using Layout = kv::zipw::Layout;

// Writes the archive to out (a split set: out's extension replaced by .z01, .z02, ... for the
// segments, out itself for the main file). Throws std::runtime_error (zipw::ZipWriteError) on any
// failure, after removing what it wrote.
Layout WriteZip(const std::filesystem::path& out, const Options& options, const std::vector<Member>& members);

// The name of segment n (0-based) of a split set whose main file is out.
std::filesystem::path SegmentPath(const std::filesystem::path& out, uint32_t n);

// MS-DOS time stamp (time in the low half, local time as given).
uint32_t DosTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace kv::mkzip
