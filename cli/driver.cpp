#include "cli/driver.h"

#include "cli/diagnosis.h"
#include "cli/run_folders.h"
#include "cli/unpack_run.h"
#include "fs/paths.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/exceptions.h"
#include "zipformat/probe.h"

namespace kv {

int RunKavrek(const std::vector<String>& args) {
  ConsoleWriteLn(u"Unpack zip archive with encrypted filenames");
  if (args.size() < 3) {
    ConsoleWriteLn(u"Calling: Kavrek <ziparchive> <password> <destdir>");
    ConsoleWriteLn(u"  <ziparchive> - zip archive with full path");
    ConsoleWriteLn(u"  <password>   - encryption password");
    ConsoleWriteLn(u"  <destdir>    - destination directory (should be empty)");
    return kExitSuccess;
  }
  const String archive = args[0];
  const RawByteString password = StringToAnsi(args[1]);
  const String destDir = args[2];

  if (!FileExists(archive)) {
    ConsoleWriteLn(archive + u" not found!");
    Diagnose(DiagnoseMissingArchive(archive));
    return kExitFailure;
  }
  int32_t keyMode = -1;
  if (!HasEncryptedNames(archive, keyMode)) {
    ConsoleWriteLn(archive + u" has no encrypted filenames!");
    Diagnose(DiagnoseNoEncryptedNames(archive));
    return kExitFailure;
  }
  // A run that releases no member takes away the folders it made (declined, refused, failed).
  TRunFolders folders;
  if (!ForceDirectories(destDir, folders.Created())) {
    const uint32_t err = GetLastOsError();
    ConsoleWriteLn(u"Could not create " + destDir);
    Diagnose(DiagnoseDestination(destDir, err));
    return kExitFailure;
  }
  // An optional fourth argument "-y" answers the question with Y (unattended runs); any other
  // further argument is ignored.
  const bool assumeYes = args.size() >= 4 && args[3] == u"-y";
  return RunUnpack(archive, password, destDir, keyMode, assumeYes, &folders);
}

String UnhandledExceptionText(const std::exception& e) {
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) return Ascii(ex->ClassName()) + u": " + ex->Message();
  return u"Exception: " + Utf8ToString(e.what());
}

}  // namespace kv
