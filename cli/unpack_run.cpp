#include "cli/unpack_run.h"

#include <memory>

#include "archive/zip_read.h"
#include "cli/console_question.h"
#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/safe_format.h"
#include "zipformat/format.h"
#include "zipformat/records.h"
#include "zipformat/zip_error.h"

namespace kv {

namespace {

constexpr int32_t kRunBufferSize = 524288;

// Rewrites the status line in place: no line end, so each count overwrites the last.
void ShowScanProgress(int32_t n, const String&) {
  // every count is written, a quick run of them in one write
  ConsoleWriteSoon(u"\rScanning archive: " + IntToStr(static_cast<int64_t>(n) + 1) + u" files found");
}

bool IsShownAsQuestionMark(char16_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Writes the member lines the console holds back when the run's guarded part ends, however it ends.
struct TFlushHeldLines {
  TFlushHeldLines() = default;
  TFlushHeldLines(const TFlushHeldLines&) = delete;
  TFlushHeldLines& operator=(const TFlushHeldLines&) = delete;
  ~TFlushHeldLines() { ConsoleFlushHeld(); }
};

// A member refused before anything is created for it, with the system's code for the reason.
[[noreturn]] void RefuseMember(const String& archive, uint32_t code) {
  throw EZipError(SafeFormat(u"Error reading from \"%s\"", {archive}), 0x201, SystemErrorText(static_cast<int32_t>(code)));
}

// The question, or with assumeYes its dialogue as a person typing Y would see it.
bool Confirmed(const String& prompt, bool assumeYes) {
  if (!assumeYes) return ConsoleQuestion(prompt, {u'Y', u'y'});
  ConsoleWrite(prompt + u"Y");
  ConsoleWriteLn();
  return true;
}

// PlaceInDirectory with both names expanded already (dir with one trailing delimiter).
bool PlaceBelow(const String& dir, const String& file, TMemberPlace& place) {
  if (file.size() <= dir.size() || !PathStartsWith(file, dir)) return false;
  const String relative = file.substr(dir.size());
  const size_t cut = relative.rfind(PathDelim);
  place.Folder = cut == String::npos ? String() : relative.substr(0, cut);
  place.Name = cut == String::npos ? relative : relative.substr(cut + 1);
  return true;
}

}  // namespace

bool PlaceInDirectory(const String& destDir, const String& destFile, TMemberPlace& place) {
  // One delimiter after the expanded directory, whether or not it was typed with one.
  return PlaceBelow(IncludeTrailingPathDelimiter(ExpandFileName(destDir)), ExpandFileName(destFile), place);
}

String ShowableName(const String& name) {
  String shown = name;
  for (char16_t& c : shown) {
    if (IsShownAsQuestionMark(c)) c = u'?';
  }
  return shown;
}

int RunUnpack(const String& archive, const RawByteString& password, const String& destDir, int32_t keyMode,
              bool assumeYes) {
  // Outside the archive-error handling: a failure to open ends the program as an exception.
  auto reader = std::make_unique<TZipRead>(archive, password, keyMode, kRunBufferSize);
  try {
    reader->ReadDirectory(&ShowScanProgress);
    ConsoleWriteLn();
    if (!Confirmed(u"Unpack " + archive + u" to " + destDir + u" (Y)? ", assumeYes)) return kExitNotConfirmed;

    // From here on Ctrl-C, termination requests, a closed terminal and a closed output cancel the
    // member in hand; its staging file and temporary files are removed before the program ends.
    TInterruptGuard interrupts;
    // Member lines may be held back for a moment; they are written while the guard still stands.
    const TFlushHeldLines heldLines;
    reader->SetCancelCheck([] { return InterruptRequest() != 0; });
    // No stored data are written twice, however many directory entries point at them.
    reader->SetRefuseOverlaps(true);
    TDestFolder destination;
    if (const uint32_t err = destination.Open(destDir)) RefuseMember(archive, err);

    const TStringList& list = reader->Directory();
    const int32_t count = list.Count();
    // The run never changes its current directory: the destination is expanded once.
    const String expandedDir = IncludeTrailingPathDelimiter(ExpandFileName(destDir));
    for (int32_t i = 0; i < count && InterruptRequest() == 0; ++i) {
      const String memberName = list.Strings(i);
      const auto* header = static_cast<const TPkHeader*>(list.Objects(i));
      if (!header || !(header->GpFlag & kFlagEncrypted)) continue;
      const String destFile = JoinPath(destDir, memberName);
      // expanded below the expanded destination: the same full path, without asking the system
      // for the current directory once per member
      const String expandedFile = ExpandFileName(JoinPath(expandedDir, memberName));
      TMemberPlace place;
      if (!PlaceBelow(expandedDir, expandedFile, place)) continue;
      if (!reader->HasEncryptedName(i)) {
        ErrorWriteLn(u"kavrek: member \"" + ShowableName(memberName) +
                     u"\" has no encrypted name: its name is not authenticated");
      }
      ConsoleWriteLnSoon(u"Extracting: " + ShowableName(memberName));
      // a request may come with a line (SIGPIPE when the reader of the output is gone)
      if (InterruptRequest() != 0) break;
      // Refused before any folder is made: names this system would turn into something other
      // than a plain file, and paths longer than its calls accept.
      const String relative = JoinPath(place.Folder, place.Name);
      if (relative.find(u'\0') != String::npos || !IsPlainMemberName(relative)) RefuseMember(archive, kErrorInvalidName);
      if (FullPathTooLong(expandedFile)) RefuseMember(archive, kErrorFilenameExcedRange);
      // Folders are walked and made without following any link below the destination.
      TDestFolder folder;
      if (const uint32_t err = destination.OpenPath(place.Folder, true, folder)) {
        // a file where a folder should be: the code the system gives for a path through a file
        RefuseMember(archive, err == kErrorDirectory ? kErrorPathNotFound : err);
      }
      reader->ExtractToFolder(i, folder, place.Name, destFile, false);
    }
  } catch (const EZipError& e) {
    if (const int request = InterruptRequest()) return InterruptExitCode(request);
    ConsoleWriteLn(ShowableName(e.Message() + u" (" + e.SysErrorMsg + u")"));
    return kExitFailure;
  }
  if (const int request = InterruptRequest()) return InterruptExitCode(request);
  return kExitSuccess;
}

}  // namespace kv
