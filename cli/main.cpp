// kavrek's entry: the driver with the arguments as UTF-16 text (see platform/program_entry.h). An
// exception that ends the program is reported on standard error with exit code 1.
#include <exception>
#include <vector>

#include "cli/driver.h"
#include "platform/console.h"
#include "platform/program_entry.h"

int kv::ProgramMain(const std::vector<kv::String>& args) {
  try {
    return kv::RunKavrek(args);
  } catch (const std::exception& e) {
    kv::ErrorWriteLn(kv::UnhandledExceptionText(e));
  } catch (...) {
    kv::ErrorWriteLn(u"Exception: unknown");
  }
  return 1;
}
