#include "cli/unpack_run.h"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "archive/zip_read.h"
#include "cli/console_question.h"
#include "cli/diagnosis.h"
#include "cli/member_select.h"
#include "cli/run_folders.h"
#include "cli/status_lines.h"
#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/safe_format.h"
#include "platform/thread.h"
#include "zipformat/format.h"
#include "zipformat/records.h"
#include "zipformat/results.h"
#include "zipformat/zip_error.h"

namespace kv {

namespace {

constexpr int32_t kRunBufferSize = 524288;

// The scan count of the run in hand (the directory reader takes a plain function).
TScanCount* gScanCount = nullptr;

// Rewrites the status line in place: no line end, so each count overwrites the last.
void ShowScanProgress(int32_t n, const String&) {
  if (gScanCount) gScanCount->Show(static_cast<int64_t>(n) + 1);
}

// Makes count the run's scan count while it lives.
struct TScanCountInUse {
  explicit TScanCountInUse(TScanCount& count) { gScanCount = &count; }
  ~TScanCountInUse() { gScanCount = nullptr; }
  TScanCountInUse(const TScanCountInUse&) = delete;
  TScanCountInUse& operator=(const TScanCountInUse&) = delete;
};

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
  EZipError error = ZipFailure(TZipEvent::zeCreateDestFailed, TZipOperation::zoExtract, {archive},
                               SystemErrorText(static_cast<int32_t>(code)));
  error.Cause = TZipCause::zcCannotWrite;
  throw error;
}

// The question, or with assumeYes its dialogue as a person typing Y would see it.
bool Confirmed(const String& prompt, bool assumeYes) {
  if (!assumeYes) {
    bool noTerminal = false;
    const bool yes = ConsoleQuestion(prompt, {u'Y', u'y'}, &noTerminal);
    if (noTerminal)
      Diagnose(u"no terminal to answer the question (standard input is not one); -y answers yes");
    return yes;
  }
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

// The defined line for an archive error, then what went wrong in words on standard error.
void ReportArchiveError(const EZipError& e, const String& archive, const String& memberName, const String& destFile) {
  ConsoleWriteLn(ShowableName(e.Message() + u" (" + e.SysErrorMsg + u")"));
  Diagnose(ShowableName(DiagnoseZipError(e, archive, memberName, destFile)));
}

// Marks the selectors the directory's names match and names on standard error those that match
// none. False when there are selectors and none matched anything.
bool AnySelected(TMemberSelection& selection, const TStringList& list) {
  if (selection.Empty()) return true;
  for (int32_t i = 0; i < list.Count(); ++i) selection.Selects(list.Strings(i));
  const std::vector<String> unmatched = selection.Unmatched();
  for (const String& s : unmatched) ErrorWriteLn(u"kavrek: no member matches \"" + ShowableName(s) + u"\"");
  return unmatched.size() < selection.Count();
}

// Whether something (a file, a folder, a link) is at the member's place already.
bool ExistsAtPlace(const TDestFolder& destination, const TMemberPlace& place) {
  TDestFolder folder;
  TFileIdentity id;
  return destination.OpenPath(place.Folder, false, folder) == 0 && folder.EntryIdentity(place.Name, id);
}

// One member to its place: the refusals, its folders, the extraction. Raises EZipError.
TZipRead::TReleaseOutcome ExtractMember(TZipRead& reader, const String& archive, const TDestFolder& destination,
                                        int32_t index, const TMemberPlace& place, const String& expandedFile,
                                        const String& destFile, TMadeFolders* created) {
  // Refused before any folder is made: names this system would turn into something other
  // than a plain file, and paths longer than its calls accept.
  const String relative = JoinPath(place.Folder, place.Name);
  if (relative.find(u'\0') != String::npos || !IsPlainMemberName(relative)) RefuseMember(archive, kErrorInvalidName);
  if (FullPathTooLong(expandedFile)) RefuseMember(archive, kErrorFilenameExcedRange);
  // Folders are walked and made without following any link below the destination.
  TDestFolder folder;
  if (const uint32_t err = destination.OpenPath(place.Folder, true, folder, created)) {
    // a file where a folder should be: the code the system gives for a path through a file
    RefuseMember(archive, err == kErrorDirectory ? kErrorPathNotFound : err);
  }
  return reader.ExtractToFolder(index, folder, place.Name, destFile, false);
}

// A member started ahead of its turn, in the folder it is written in.
struct TMemberInHand {
  int32_t Index = 0;
  TDestFolder Folder;
  std::unique_ptr<TZipRead::TMemberAhead> Member;
};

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
              const TUnpackOptions& options, TRunFolders* folders) {
  // Outside the archive-error handling: a failure to open ends the program as an exception.
  auto reader = std::make_unique<TZipRead>(archive, password, keyMode, kRunBufferSize);
  if (options.Jobs > 0) reader->SetWorkers(options.Jobs);
  TMemberSelection selection(options.Selectors);
  int64_t failed = 0;
  TScanCount scan(StdoutIsTerminal());
  const TScanCountInUse scanInUse(scan);
  // Members side by side: with six workers or more, up to two a worker are in hand at once (each
  // with its buffers and its staging file open), all of them behind the oldest, whose turn comes
  // first. With fewer, the hand-over of each small member to a thread and back costs more than the
  // processors give (5,000 members of 1-8 KiB, one at a time against side by side: on 2 processors
  // 0.43 s against 0.54 s, on 4 0.33 s against 0.35 s, on 6 0.32 s against 0.31 s, on 8 0.31 s
  // against 0.28 s).
  const int32_t jobs = options.Jobs > 0 ? options.Jobs : ProcessorCount();
  constexpr int32_t kSideBySideFrom = 6;
  const size_t inHandMost = jobs >= kSideBySideFrom ? 2 * static_cast<size_t>(jobs) : 0;
  TMemberProgress progress(StderrIsTerminal());
  if (progress.Enabled()) {
    reader->SetOnProgress([&progress](TFileAction action, int64_t count, bool) { progress.Event(action, count); });
  }
  String memberName;  // the member in hand, for the diagnosis
  String destFile;
  try {
    try {
      reader->ReadDirectory(&ShowScanProgress);
    } catch (const EZipError&) {
      scan.End();
      throw;
    }
    scan.End();
    // an empty line end closes the count's line (also when no entry was counted)
    scan.CloseLine(true);
    if (!AnySelected(selection, reader->Directory())) return kExitFailure;
    if (!Confirmed(u"Unpack " + archive + u" to " + destDir + u" (Y)? ", options.AssumeYes)) return kExitNotConfirmed;

    // From here on Ctrl-C, termination requests, a closed terminal and a closed output cancel the
    // member in hand; its staging file and temporary files are removed before the program ends.
    TInterruptGuard interrupts;
    // Member lines may be held back for a moment; they are written while the guard still stands.
    const TFlushHeldLines heldLines;
    reader->SetCancelCheck([] { return InterruptRequest() != 0; });
    // No stored data are written twice, however many directory entries point at them.
    reader->SetRefuseOverlaps(true);
    // -n: a file that appears at a member's name while the member is written is kept as well
    reader->SetKeepExisting(options.NoOverwrite);
    TDestFolder destination;
    destFile = destDir;
    if (const uint32_t err = destination.Open(destDir)) RefuseMember(archive, err);
    TMadeFolders* created = folders ? folders->Created() : nullptr;

    const TStringList& list = reader->Directory();
    const int32_t count = list.Count();
    // The run never changes its current directory: the destination is expanded once.
    const String expandedDir = IncludeTrailingPathDelimiter(ExpandFileName(destDir));
    // Where member i goes, when it is one the run writes: false for one it passes over.
    const auto locate = [&](int32_t i, String& name, String& file, String& expandedFile, TMemberPlace& place) {
      const auto* header = static_cast<const TPkHeader*>(list.Objects(i));
      if (!header || !(header->GpFlag & kFlagEncrypted)) return false;
      name = list.Strings(i);
      if (!selection.Selects(name)) return false;
      file = JoinPath(destDir, name);
      // expanded below the expanded destination: the same full path, without asking the system
      // for the current directory once per member
      expandedFile = ExpandFileName(JoinPath(expandedDir, name));
      return PlaceBelow(expandedDir, expandedFile, place);
    };
    // Members started ahead, in directory order; each is finished, skipped or dropped at its turn,
    // and those still in hand when the run ends early are cancelled and their staging files removed.
    std::deque<TMemberInHand> inHand;
    int32_t nextAhead = 0;  // the first member not yet looked at for starting ahead
    // Starts the members from nextAhead on until inHandMost are in hand. One whose folder does not
    // exist yet waits for its turn (folders are made in directory order, and only by members
    // read), and the members after it wait with it.
    const auto startAhead = [&]() {
      while (inHand.size() < inHandMost && nextAhead < count && InterruptRequest() == 0) {
        const int32_t j = nextAhead;
        String name, file, expandedFile;
        TMemberPlace place;
        if (!locate(j, name, file, expandedFile, place)) {
          ++nextAhead;
          continue;
        }
        const String relative = JoinPath(place.Folder, place.Name);
        if (relative.find(u'\0') != String::npos || !IsPlainMemberName(relative) || FullPathTooLong(expandedFile) ||
            (options.NoOverwrite && ExistsAtPlace(destination, place))) {
          ++nextAhead;  // refused or skipped at its turn
          continue;
        }
        TMemberInHand member;
        member.Index = j;
        if (destination.OpenPath(place.Folder, false, member.Folder) != 0) break;
        ++nextAhead;
        try {
          member.Member = reader->StartAhead(j, member.Folder, place.Name);
        } catch (const EZipError&) {
          // read at its turn, which meets the same failure
        }
        if (member.Member) inHand.push_back(std::move(member));
      }
    };
    for (int32_t i = 0; i < count && InterruptRequest() == 0; ++i) {
      // this member's own, when it was started ahead
      std::unique_ptr<TZipRead::TMemberAhead> started;
      while (!inHand.empty() && inHand.front().Index <= i) {
        if (inHand.front().Index == i) started = std::move(inHand.front().Member);
        inHand.pop_front();
      }
      if (nextAhead < i) nextAhead = i;
      startAhead();
      if (!started && !inHand.empty() && inHand.front().Index == i) {
        started = std::move(inHand.front().Member);
        inHand.pop_front();
      }
      String expandedFile;
      TMemberPlace place;
      if (!locate(i, memberName, destFile, expandedFile, place)) continue;
      if (!reader->HasEncryptedName(i)) {
        ErrorWriteLn(u"kavrek: member \"" + ShowableName(memberName) +
                     u"\" has no encrypted name: its name is not authenticated");
      }
      if (options.NoOverwrite && ExistsAtPlace(destination, place)) {
        ConsoleWriteLnSoon(u"Skipping: " + ShowableName(memberName) + u" (exists, kept)");
        continue;
      }
      ConsoleWriteLnSoon(u"Extracting: " + ShowableName(memberName));
      // a request may come with a line (SIGPIPE when the reader of the output is gone)
      if (InterruptRequest() != 0) break;
      progress.Begin();
      TZipRead::TReleaseOutcome outcome;
      try {
        outcome = started ? reader->FinishAhead(*started, place.Name, destFile, false)
                          : ExtractMember(*reader, archive, destination, i, place, expandedFile, destFile, created);
        if (outcome == TZipRead::TReleaseOutcome::roCannotKeep) {
          ErrorWriteLn(u"kavrek: \"" + ShowableName(destFile) +
                       u"\" was not written: its file system can only put a file in place by replacing whatever "
                       u"is at its name, and -n keeps what is there");
          RefuseMember(archive, kErrorNotSupported);
        }
      } catch (const EZipError& e) {
        progress.End();
        // a time or attributes that could not be set: the member was released all the same
        const bool released = e.ZipError == ZipErrorCode(TZipEvent::zeTimeStepFailed, TZipOperation::zoExtract) ||
                              e.ZipError == ZipErrorCode(TZipEvent::zeAttrStepFailed, TZipOperation::zoExtract);
        if (folders && released) folders->MemberReleased();
        if (!options.KeepGoing || InterruptRequest() != 0) throw;
        ReportArchiveError(e, archive, memberName, destFile);
        ++failed;
        continue;
      }
      progress.End();
      if (outcome == TZipRead::TReleaseOutcome::roKept) {
        // it appeared while the member was written
        ConsoleWriteLnSoon(u"Skipping: " + ShowableName(memberName) + u" (exists, kept)");
        continue;
      }
      if (folders) folders->MemberReleased();
    }
  } catch (const EZipError& e) {
    if (const int request = InterruptRequest()) return InterruptExitCode(request);
    // the error line starts on a line of its own
    scan.CloseLine();
    ReportArchiveError(e, archive, memberName, destFile);
    return kExitFailure;
  }
  if (const int request = InterruptRequest()) return InterruptExitCode(request);
  if (failed > 0) {
    ErrorWriteLn(u"kavrek: " + IntToStr(failed) + (failed == 1 ? u" member" : u" members") + u" failed");
    return kExitFailure;
  }
  return selection.Unmatched().empty() ? kExitSuccess : kExitFailure;
}

}  // namespace kv
