#include "platform/password.h"
#include "platform/program_entry.h"

int main(int argc, char** argv) {
  std::vector<kv::String> args;
  for (int i = 1; i < argc; ++i) args.push_back(kv::Utf8ToString(argv[i]));
  // a password typed on the command line is overwritten there once the program has taken it
  kv::KeepArgumentMemory(argc, argv);
  return kv::ProgramMain(args);
}
