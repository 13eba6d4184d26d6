// The command line of kavrek-pack: options anywhere among the arguments ("--" ends them), then the
// archive, the password and at least one file or folder.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace kv {

struct PackArgs {
  String archive;
  String password;
  std::vector<String> inputs;  // files and folders, as typed
  int keyMode = 3;             // -k: 1, 2, 3 (AES-128/192/256)
  uint64_t splitSize = 0;      // -s: segment size in bytes; 0: one file
  bool store = false;          // --store: no compression
  bool force = false;          // -f: replace an existing archive
  bool help = false;           // -h, --help
  bool version = false;        // --version
  uint32_t codePage = 0;       // --codepage N: the password's ANSI code page; 0: the default
  int jobs = 0;                // -j N: threads that read, deflate and encrypt; 0: one per processor
};

// The smallest segment of a split set: every header fits into one with room to spare.
inline constexpr uint64_t kMinSplitSize = 64 * 1024;

// Fills out from the arguments (the program's name not included). False with a message naming
// the fault when they make no sense; help or version alone need nothing else.
bool ParsePackArgs(const std::vector<String>& args, PackArgs& out, String& error);

// The most threads -j asks for.
inline constexpr int kMaxJobs = 1024;

// A size in bytes: digits, optionally followed by K, M or G (powers of 1024, either case).
bool ParseSize(const String& text, uint64_t& size);

// The usage text, lines ending in '\n'.
String PackUsage();

}  // namespace kv
