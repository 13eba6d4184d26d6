// kavrek-pack's entry point: the arguments as UTF-16 text (wmain on Windows, decoded UTF-8 on
// POSIX), then the run. An exception that ends the program is reported on standard error with
// exit code 1.
#include <exception>
#include <vector>

#include "pack/pack_run.h"
#include "platform/console.h"

namespace {

int Main(const std::vector<kv::String>& args) {
  try {
    return kv::RunPack(args);
  } catch (const std::exception& e) {
    kv::ErrorWriteLn(u"kavrek-pack: " + kv::Utf8ToString(e.what()));
  } catch (...) {
    kv::ErrorWriteLn(u"kavrek-pack: unknown failure");
  }
  return 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<kv::String> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i], argv[i] + std::char_traits<wchar_t>::length(argv[i]));
  return Main(args);
}
#else
int main(int argc, char** argv) {
  std::vector<kv::String> args;
  for (int i = 1; i < argc; ++i) args.push_back(kv::Utf8ToString(argv[i]));
  return Main(args);
}
#endif
