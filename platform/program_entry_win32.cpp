/*
 * Passes the arguments after the program's name to ProgramMain, copying their UTF-16 units
 * unchanged.
 */
#include "platform/program_entry.h"

#include <string>

int wmain(int argc, wchar_t** argv) {
  std::vector<kv::String> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i], argv[i] + std::char_traits<wchar_t>::length(argv[i]));
  return kv::ProgramMain(args);
}
