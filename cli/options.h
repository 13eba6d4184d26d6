// kavrek's command line: options anywhere ("--" ends them), the archive, the password (the
// argument right after the archive, taken as typed even when it begins with '-'), the destination
// folder and names that select members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace kv {

enum class TRunMode { Unpack, List, Test };

struct TKavrekArgs {
  TRunMode Mode = TRunMode::Unpack;
  std::vector<String> Positional;  // archive, password, destination (unpacking), selectors
  size_t PasswordIndex = 0;        // where the password stood among all arguments
  bool AssumeYes = false;          // -y, --yes
  bool NoOverwrite = false;        // -n, --no-overwrite
  bool KeepGoing = false;          // --keep-going
  uint32_t CodePage = 0;           // --codepage N; 0: the default
  int32_t Jobs = 0;                // -j N, --jobs N (N >= 1); 0: the processors the process may run on
  bool Help = false;               // -h, --help
  bool Version = false;            // --version
  bool AnyOption = false;          // whether any option was given

  // How many positional arguments the mode needs: 3 to unpack, 2 to list or test.
  size_t Needed() const { return Mode == TRunMode::Unpack ? 3 : 2; }
  // Names after the destination (unpacking) or after the password (listing, testing).
  std::vector<String> Selectors() const;
};

// Fills out from the arguments (the program's name not included). False with a message naming
// the fault (an unknown option, an option without its value, a code page or a number of jobs that
// is no number, two modes).
bool ParseKavrekArgs(const std::vector<String>& args, TKavrekArgs& out, String& error);

// The options, one per line, each ending in '\n' (shown after the usage by --help and after a
// refused command line).
String KavrekOptionsHelp();

}  // namespace kv
