#include <memory>

#include "fs/alt_streams.h"
#include "fs/file_attrs.h"
#include "fs/file_data.h"
#include "fs/file_props.h"
#include "fs/file_security.h"
#include "fs/file_times.h"
#include "fs/link_target.h"
#include "fs/paths.h"
#include "fs/same_file.h"
#include "fs/shell_copy.h"
#include "platform/exceptions.h"
#include "workers/copy_thread.h"
#include "workers/exception_text.h"
#include "zipformat/write_streams.h"

namespace kv {

namespace {

// A console program has no window of its own to own the shell's dialogs.
constexpr uintptr_t kNoOwnerWindow = 0;
// Sources below this size are copied without the shell's progress.
constexpr int64_t kQuietBelow = 0x100000;  // 1 MiB

}  // namespace

int TCopyThread::PlainCopy() {
  int r = OpenCopyStreams(TStreamsFor::PlainCopy);
  if (r != 0) {
    ReleaseStreams();
    return r;
  }
  const int64_t size = sSource->Size();
  DoProgress(TFileAction::acCopy, false, -size);
  r = CopyData(*sSource, sDest, size, true);
  if (r == 0) return FinishCopyFromSource(FCopyStorage, FCopyAltStreams, FCopyAcl);
  // the destination stays as far as it was written
  ReleaseStreams();
  return r;
}

bool TCopyThread::GetSourceFileData(const String& Name) {
  // a link's own entry would give the link's times and attributes to a copy of its target's data
  return GetFileData(MakeLongPath(ResolveLinkName(Name, true)), SourceFileData);
}

int TCopyThread::OpenCopyStreams(TStreamsFor Run) {
  if (!GetSourceFileData(SourceNameXL)) return Fail(TZipEvent::zeSourceNotFound);
  if (DestName.empty()) return Fail(TZipEvent::zeCreateDestFailed);
  THandle sourceHandle;
  try {
    auto source = std::make_unique<TFileStream>(SourceNameXL, fmOpenRead | fmShareDenyNone);
    sourceHandle = source->Handle();
    FOwnedSource = std::move(source);
  } catch (const EFOpenError& e) {
    FSysErrMsg = e.Message();
    return Fail(TZipEvent::zeSourceOpenFailed);
  } catch (...) {
    if (Run == TStreamsFor::PlainCopy) throw;  // the run's own guard reports it
    FSysErrMsg = CurrentExceptionMessage();
    return Fail(TZipEvent::zeSourceOpenFailed);
  }
  sSource = FOwnedSource.get();
  // Nothing may touch the destination before it is known not to be the source itself (the same
  // name, a hard link, a link to it): the attribute reset below would change the source.
  if (const uint32_t busy = CheckReplaceable(sourceHandle, DestNameXL)) {
    FSysErrMsg = EWriteFileStreamError(static_cast<int32_t>(busy)).Message();
    return Fail(TZipEvent::zeCreateDestFailed);
  }
  // An existing destination gets the archive attribute alone first: a read-only file could not
  // be replaced. Without Overwrite it is left alone and the creation below fails instead.
  if (FOverwrite && FileExists(DestNameXL, false)) {
    if (const uint32_t err = FileSetAttr(DestNameXL, kFileAttributeArchive, false)) {
      if (Run == TStreamsFor::PlainCopy) SetSysError(err);
      return Fail(TZipEvent::zeResetAttrFailed);
    }
  }
  THandle destHandle;
  try {
    auto dest = std::make_unique<TWriteFileStream>(DestNameXL, FOverwrite, FWriteMode, 0);
    destHandle = dest->Handle();
    FOwnedDest = std::move(dest);
  } catch (...) {
    FSysErrMsg = CurrentExceptionMessage();
    return Fail(TZipEvent::zeCreateDestFailed);
  }
  // A file created over another keeps none of its named streams, as on Windows: only the source's
  // are copied to it afterwards.
  if (const uint32_t err = RemoveNamedStreamsH(destHandle)) {
    FSysErrMsg = EWriteFileStreamError(static_cast<int32_t>(err)).Message();
    return Fail(TZipEvent::zeCreateDestFailed);
  }
  sDest = FOwnedDest.get();
  return 0;
}

int TCopyThread::FinishCopyFromSource(bool Storage, bool AltStreams, bool Acl) {
  return FinishCopy(Storage, AltStreams, Acl, SourceFileData.TimeStamps,
                    static_cast<uint16_t>(SourceFileData.FileAttr & 0xFFFF));
}

int TCopyThread::FinishCopy(bool Storage, bool AltStreams, bool Acl, TFileTimestamps Times, uint16_t Attr) {
  // Both files are closed before their metadata is touched.
  ReleaseStreams();
  int r = 0;
  if (AltStreams && SetSysError(CopyNamedStreams(SourceNameXL, DestNameXL)))
    r = Fail(TZipEvent::zeAltStreamsFailed);
  if (r == 0 && Storage) r = CopyStorageProps();
  if (r == 0 && Acl && SetSysError(CopyFileSecurity(SourceNameXL, DestNameXL))) r = Fail(TZipEvent::zeAclFailed);
  if (r == 0 && FCopyTimeStamp && SetSysError(FileSetTimestamps(DestNameXL, Times, FCheckTime, FCopyCrTm, false)))
    r = Fail(TZipEvent::zeTimeStepFailed);
  if (r == 0 && FCopyAttr) {
    const uint32_t current = FileGetAttr(DestNameXL, false);
    const uint32_t wanted = FResetArchive ? (Attr & ~static_cast<uint32_t>(kFileAttributeArchive)) : Attr;
    if (wanted != (current & 0xFFFF) && SetSysError(FileSetAttr(DestNameXL, wanted, false)))
      r = Fail(TZipEvent::zeAttrStepFailed);
  }
  return r;
}

int TCopyThread::CopyStorageProps() {
  // The plain names: the structured storage takes no extended-length form.
  TFileSummary summary;
  FSysError = GetFileSummary(SourceName, summary);
  if (FSysError != 0) return Fail(TZipEvent::zeStorageFailed);
  FSysError = SetFileSummary(DestName, summary);
  return FSysError != 0 ? Fail(TZipEvent::zeStorageFailed) : 0;
}

bool TCopyThread::ShellCopyIsQuiet(TShellCopyModes Modes, int64_t SourceSize) {
  return Modes.Contains(TShellCopyMode::scmQuiet) || SourceSize < kQuietBelow;
}

int TCopyThread::ShellCopyFile() {
  if (!GetSourceFileData(SourceName)) return Fail(TZipEvent::zeSourceNotFound);
  if (DestName.empty()) return Fail(TZipEvent::zeCreateDestFailed);
  const bool quiet = ShellCopyIsQuiet(FShellCopy, SourceFileData.FileSize);
  DoProgress(TFileAction::acCopy, false, -1);
  const TShellCancelCheck cancel = [this] { return FUserBreak.load(std::memory_order_relaxed); };
  const uint32_t r = IsWinVistaOrLater() ? ShellItemCopy(kNoOwnerWindow, SourceName, DestName, quiet, cancel)
                                         : ShellFileCopy(kNoOwnerWindow, SourceName, DestName, quiet, String(), cancel);
  // A cancel ends the run like one of the block loop, whatever the shell made of it.
  if (FUserBreak.load(std::memory_order_relaxed)) return Fail(TZipEvent::zeCancelled);
  if (SetSysError(r)) return Fail(TZipEvent::zeWriteFailed);
  // The shell keeps the last-write time itself; only a copy of all three times is done here.
  if (FCopyTimeStamp && FCopyCrTm &&
      SetSysError(FileSetTimestamps(DestNameXL, SourceFileData.TimeStamps, FCheckTime, true, false)))
    return Fail(TZipEvent::zeTimeStepFailed);
  return 0;
}

}  // namespace kv
