// kavrek-pack's entry: the run with the arguments as UTF-16 text (see platform/program_entry.h).
// An exception that ends the program is reported on standard error with exit code 1.
#include <exception>
#include <vector>

#include "pack/pack_run.h"
#include "platform/console.h"
#include "platform/program_entry.h"

int kv::ProgramMain(const std::vector<kv::String>& args) {
  try {
    return kv::RunPack(args);
  } catch (const std::exception& e) {
    kv::ErrorWriteLn(u"kavrek-pack: " + kv::Utf8ToString(e.what()));
  } catch (...) {
    kv::ErrorWriteLn(u"kavrek-pack: unknown failure");
  }
  return 1;
}
