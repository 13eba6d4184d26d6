#include "platform/program_entry.h"

int main(int argc, char** argv) {
  std::vector<kv::String> args;
  for (int i = 1; i < argc; ++i) args.push_back(kv::Utf8ToString(argv[i]));
  return kv::ProgramMain(args);
}
