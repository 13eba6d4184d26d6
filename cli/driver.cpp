#include "cli/driver.h"

#include "cli/diagnosis.h"
#include "cli/inspect_run.h"
#include "cli/options.h"
#include "cli/run_folders.h"
#include "cli/unpack_run.h"
#include "fs/paths.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/exceptions.h"
#include "platform/password.h"
#include "zipformat/probe.h"

#ifndef KAVREK_VERSION
#define KAVREK_VERSION "unknown"
#endif

namespace kv {

namespace {

void WriteUsage() {
  ConsoleWriteLn(u"Calling: Kavrek <ziparchive> <password> <destdir>");
  ConsoleWriteLn(u"  <ziparchive> - zip archive with full path");
  ConsoleWriteLn(u"  <password>   - encryption password");
  ConsoleWriteLn(u"  <destdir>    - destination directory (should be empty)");
}

// A command line that makes no sense: the reason, the usage and the options on standard error.
int Refuse(const String& reason) {
  ErrorWriteLn(u"kavrek: " + reason);
  ErrorWriteLn(u"Usage: kavrek [options] <ziparchive> <password> <destdir> [member...]");
  const String help = KavrekOptionsHelp();
  ErrorWriteLn(help.substr(0, help.size() - 1));
  return kExitFailure;
}

// The password as typed, or, for "-", read from the terminal or standard input.
bool TakePassword(const String& typed, String& password) {
  if (typed != u"-") {
    password = typed;
    return true;
  }
  String error;
  const bool ok = StdinIsTerminal() ? ReadPasswordFromTerminal(u"Password: ", password, error)
                                    : ReadPasswordFromStdin(password, error);
  if (!ok) ErrorWriteLn(u"kavrek: " + error);
  return ok;
}

// The password's bytes in the chosen code page. Characters the page cannot hold are counted on
// standard error, never shown: the password, and the replacement that is now a byte of its key,
// stay out of logs and mail.
RawByteString PasswordBytes(const String& password, uint32_t codePage) {
  RawByteString bytes;
  size_t replaced = 0;
  String error;
  TextToCodePage(password, codePage, bytes, replaced, error);  // the page was checked already
  if (replaced != 0) {
    ErrorWriteLn(u"kavrek: " + CodePageName(codePage) + u" cannot hold " + CharacterCount(replaced) +
                 u" of the password; the password is taken with replacements for them (another code page: "
                 u"--codepage N)");
  }
  return bytes;
}

// The run once the archive is known to exist: the probe, the password, then the list, the test or
// the unpacking. Exceptions pass to the caller.
int RunOnArchive(const TKavrekArgs& options, const String& archive) {
  int32_t keyMode = -1;
  if (!HasEncryptedNames(archive, keyMode)) {
    ConsoleWriteLn(archive + u" has no encrypted filenames!");
    Diagnose(DiagnoseNoEncryptedNames(archive));
    return kExitFailure;
  }
  String typed;
  if (!TakePassword(options.Positional[1], typed)) return kExitFailure;
  const RawByteString password = PasswordBytes(typed, options.CodePage);
  typed.assign(typed.size(), u'\0');
  if (options.Mode == TRunMode::List) return RunList(archive, password, keyMode, options.Selectors(), options.Jobs);
  if (options.Mode == TRunMode::Test) return RunTest(archive, password, keyMode, options.Selectors(), options.Jobs);

  const String destDir = options.Positional[2];
  // A run that releases no member takes away the folders it made (declined, refused, failed).
  TRunFolders folders;
  folders.HoldBase(destDir);
  bool made = false;
  try {
    made = ForceDirectories(destDir, folders.Created());
  } catch (const EInOutError& e) {
    if (!destDir.empty()) throw;
    // an empty argument: the run-time's report of the creation, then what it means
    ErrorWriteLn(UnhandledExceptionText(e));
    Diagnose(DiagnoseEmptyDestination());
    return kExitException;
  }
  if (!made) {
    const uint32_t err = GetLastOsError();
    ConsoleWriteLn(u"Could not create " + destDir);
    Diagnose(DiagnoseDestination(destDir, err));
    return kExitFailure;
  }
  TUnpackOptions unpack;
  unpack.AssumeYes = options.AssumeYes;
  unpack.NoOverwrite = options.NoOverwrite;
  unpack.KeepGoing = options.KeepGoing;
  unpack.Jobs = options.Jobs;
  unpack.Selectors = options.Selectors();
  return RunUnpack(archive, password, destDir, keyMode, unpack, &folders);
}

}  // namespace

int RunKavrek(const std::vector<String>& args) {
  TKavrekArgs options;
  String error;
  const bool parsed = ParseKavrekArgs(args, options, error);
  // A password typed on the command line is no longer shown in the process list.
  if (options.Positional.size() >= 2 && options.Positional[1] != u"-") OverwriteArgument(options.PasswordIndex);
  if (parsed && options.Version) {
    ConsoleWriteLn(u"kavrek " + Ascii(KAVREK_VERSION));
    return kExitSuccess;
  }
  ConsoleWriteLn(u"Unpack zip archive with encrypted filenames");
  if (!parsed) return Refuse(error);
  if (options.Help) {
    WriteUsage();
    ConsoleWrite(u"Usage: kavrek [options] <ziparchive> <password> <destdir> [member...]\n" + KavrekOptionsHelp());
    ConsoleFlush();
    return kExitSuccess;
  }
  if (options.Positional.size() < options.Needed()) {
    WriteUsage();
    if (options.Mode == TRunMode::Unpack) return kExitSuccess;
    ErrorWriteLn(u"kavrek: -l and -t need <ziparchive> <password>");
    return kExitFailure;
  }
  if (!CodePageOpen(options.CodePage, error)) {
    ErrorWriteLn(u"kavrek: " + error);
    return kExitFailure;
  }
  const String archive = options.Positional[0];

  if (!FileExists(archive)) {
    ConsoleWriteLn(archive + u" not found!");
    Diagnose(DiagnoseMissingArchive(archive));
    return kExitFailure;
  }
  try {
    return RunOnArchive(options, archive);
  } catch (const EFOpenError& e) {
    // The archive or one of its segment files could not be opened: the report of the exception,
    // then which file it was and why.
    ErrorWriteLn(UnhandledExceptionText(e));
    Diagnose(DiagnoseUnopenable(archive, e.FileName, e.OsError));
    return kExitException;
  }
}

String UnhandledExceptionText(const std::exception& e) {
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) return Ascii(ex->ClassName()) + u": " + ex->Message();
  return u"Exception: " + Utf8ToString(e.what());
}

}  // namespace kv
