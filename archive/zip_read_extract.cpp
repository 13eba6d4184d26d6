// Member extraction and comparison of TZipRead: find the member's local header (in the main file
// or a segment file), hand the archive's stream, standing at the member's stored bytes and bounded
// by them, to one worker and wait for it while the calling thread keeps pumping.
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "archive/zip_read.h"
#include "crypto/encryption.h"
#include "fs/file_attrs.h"
#include "fs/file_times.h"
#include "fs/paths.h"
#include "platform/errors.h"
#include "platform/exceptions.h"
#include "platform/safe_format.h"
#include "workers/member_stream.h"
#include "workers/zip_compare_thread.h"
#include "workers/zip_read_thread.h"
#include "zipformat/format.h"
#include "zipformat/probe.h"
#include "zipformat/write_streams.h"

namespace kv {

namespace {

// The text of the last system error, or nothing when the failure was no system error.
String SystemErrorIfAny() { return GetLastOsError() != 0 ? LastSystemErrorMessage() : String(); }

}  // namespace

bool TZipRead::MatchesDirectory(const TPkHeader& pkHeader, const TZipFileInfo& info) {
  if ((info.Flag & kFlagEncrypted) != (pkHeader.GpFlag & kFlagEncrypted) || info.CSize < 0 || info.USize < 0)
    return false;
  // An entry that gives no sizes (0 and 0, as a folder's) leaves them to the local header, which
  // then bounds the member alone.
  if (pkHeader.CSize == 0 && pkHeader.USize == 0) return true;
  return info.CSize == pkHeader.CSize && info.USize == pkHeader.USize;
}

TZipEvent TZipRead::OpenMemberStream(const TPkHeader& pkHeader, bool claim, TEncryption* decryptor,
                                     std::unique_ptr<TMemberStream>& member, TZipCause& cause, String& SysErrMsg) {
  // A header that cannot be read is shown with the system's text only when a system call failed.
  SetLastOsError(0);
  member = std::make_unique<TMemberStream>(FSplit->Files());
  TSplitStream& cursor = member->Cursor();
  TBufferedStream& reader = member->Stored();
  // A single-file archive holds every member, whatever segment its entry names.
  const int32_t segment = FNumSeg <= 0 ? FCurSeg : pkHeader.Segment;
  member->Segment = segment;
  member->Offset = pkHeader.Offset;
  int64_t at = 0;
  // The member is placed in its own file: where one file ends and the next begins, the position
  // in the joined view alone would not say which of the two.
  switch (cursor.Place(segment, pkHeader.Offset, at)) {
    case TSplitStream::TPlace::plMissing:
      cause = TZipCause::zcSegmentMissing;
      return TZipEvent::zeSegmentMissing;
    case TSplitStream::TPlace::plBeyond: return TZipEvent::zeHeaderUnreadable;
    case TSplitStream::TPlace::plInside: break;
  }
  // The local header stays in its file; the stored bytes of a member that began before the main
  // file run on through the files after it.
  reader.Placed(at);
  // Read ahead by the member before, in this file: the block holds only bytes of that file, and a
  // read past it goes on in the member's own file.
  if (FLastBlockSegment == segment && at >= FLastBlock.Start && at - FLastBlock.Start < FLastBlock.Length)
    reader.GiveBlock(std::move(FLastBlock));
  TZipFileInfo& info = member->Info;
  if (!LoadMemberHeader(reader, pkHeader, info)) {
    SysErrMsg = SystemErrorIfAny();
    return TZipEvent::zeHeaderUnreadable;
  }
  if (!MatchesDirectory(pkHeader, info)) {
    cause = TZipCause::zcHeaderMismatch;
    return TZipEvent::zeHeaderMismatch;
  }
  {
    // Everything the member takes: its header with name and extra field, and the stored bytes
    // that are read. A header hidden in another member's extra field or data meets that claim.
    const int64_t limit = std::numeric_limits<int64_t>::max();
    const int64_t header = reader.Position() - at;
    member->Extent = info.CSize > limit - header ? limit : header + info.CSize;
  }
  if (claim) {
    if (!ClaimExtent(segment, pkHeader.Offset, member->Extent)) {
      cause = TZipCause::zcOverlap;
      return TZipEvent::zeOverlap;
    }
  }
  cursor.SetRunOn(segment != FCurSeg);
  // Never more than the member's stored bytes reach its worker (unless it declares no sizes).
  const int64_t data = reader.Position();
  const int64_t most = std::numeric_limits<int64_t>::max();
  if (info.SizesDeclared()) reader.SetLimit(info.CSize > most - data ? most : data + info.CSize);
  member->MakeChain(decryptor);
  return TZipEvent::zeNone;
}

bool TZipRead::LoadMemberHeader(TStream& stream, const TPkHeader& pkHeader, TZipFileInfo& info) {
  const bool ok = ReadLocalHeader(stream, info);
  if (ok && (info.Flag & kFlagDataDescriptor)) {
    // sizes and CRC followed the data: the directory has them
    info.Crc = pkHeader.CRC;
    info.USize = pkHeader.USize;
    info.CSize = pkHeader.CSize;
  }
  return ok;
}

TZipEvent TZipRead::RunMemberWorker(TMemberStream& member, const MemberWorkerFactory& make, TZipCause& cause,
                                    String& SysErrMsg) {
  TThreadPtr<TUnZipThread> worker = make(member);
  ZipThread = worker.get();
  const TZipEvent event = AwaitWorker(*worker, cause, SysErrMsg);
  worker.reset();
  ZipThread = nullptr;
  return event;
}

TZipEvent TZipRead::AwaitWorker(TUnZipThread& worker, TZipCause& cause, String& SysErrMsg) {
  WaitPumping([&] { return worker.Done(); },
              [&] {
                if (FCancelCheck && FCancelCheck()) worker.CancelThread();
                return FOnTimeout && FOnTimeout();
              });
  // After a time-out the result is the one recorded so far (0 while nothing failed)...
  TZipEvent event = worker.Event();
  cause = worker.Cause();
  SysErrMsg = worker.SysErrorMsg();
  WaitPumping([&] { return worker.Finished(); });  // pumping: the worker may still report
  // ...unless the run, which is waited for in any case, failed after all: a member that did not
  // authenticate must never count as extracted.
  if (event == TZipEvent::zeNone && worker.Event() != TZipEvent::zeNone) {
    event = worker.Event();
    cause = worker.Cause();
    SysErrMsg = worker.SysErrorMsg();
  }
  return event;
}

TZipRead::TMemberResult TZipRead::ReadMember(const TPkHeader& pkHeader, bool claim, TEncryption* decryptor,
                                              const MemberWorkerFactory& make) {
  TMemberResult result;
  std::unique_ptr<TMemberStream> member;
  // The member's key mode is its local header's, handed to its worker with the header; the
  // decryptor keeps the mode the names were read in.
  result.Event = OpenMemberStream(pkHeader, claim, decryptor, member, result.Cause, result.SysErrMsg);
  if (result.Event == TZipEvent::zeNone) result.Event = RunMemberWorker(*member, make, result.Cause, result.SysErrMsg);
  // Whatever the worker made of the bytes that did not come, a segment file was missing.
  if (member->Cursor().SegmentMissingMet()) {
    result.MissingSegment = member->Cursor().MissingSegment();
    if (result.Event != TZipEvent::zeNone) {
      result.SysErrMsg.clear();
      result.Event = TZipEvent::zeSegmentMissing;
      result.Cause = TZipCause::zcSegmentMissing;
    }
  }
  KeepBlock(*member);
  member.reset();
  FSplit->Release();  // no segment file stays open between members
  return result;
}

void TZipRead::KeepBlock(TMemberStream& member) {
  FLastBlock = member.TakeBlock(FLastBlockSegment);
  if (!FLastBlock.Bytes) FLastBlockSegment = -1;
}

void TZipRead::ExtractToFile(TPkHeader& pkHeader, const String& DestFilename, bool ResetArchiveBit) {
  // The folder as the caller named it; only the file's own name is guarded against links.
  const String folderName = ExtractFilePath(DestFilename);
  TDestFolder folder;
  if (const uint32_t err = folder.Open(folderName.empty() ? String(u".") : folderName)) {
    throw ZipFailure(TZipEvent::zeCreateDestFailed, TZipOperation::zoExtract, {ZName},
                     SystemErrorText(static_cast<int32_t>(err)));
  }
  ExtractInto(pkHeader, folder, ExtractFileName(DestFilename), DestFilename, ResetArchiveBit);
}

TPkHeader& TZipRead::MemberToRead(int32_t Index) {
  if (Index < 0 || Index >= FileList.Count())
    throw ZipFailure(TZipEvent::zeNoSuchMember, TZipOperation::zoExtract, {ZName}, String());
  auto* pkHeader = static_cast<TPkHeader*>(FileList.Objects(Index));
  if ((pkHeader->GpFlag & kFlagEncrypted) && !FEncryption)
    throw ZipFailure(TZipEvent::zeNoPassword, TZipOperation::zoExtract, {ZName}, String());
  // Callers go through the members in order: the keys of this one and the next are derived together.
  if (pkHeader->GpFlag & kFlagEncrypted) PrepareDataKeys(Index);
  return *pkHeader;
}

TZipRead::TReleaseOutcome TZipRead::ExtractToFolder(int32_t Index, const TDestFolder& folder, const String& name,
                                                    const String& displayName, bool ResetArchiveBit) {
  return ExtractInto(MemberToRead(Index), folder, name, displayName, ResetArchiveBit);
}

TZipEvent TZipRead::RefuseName(const TDestFolder& folder, const String& name, TZipCause& cause, String& sysErrMsg) {
  TFileIdentity existing;
  if (name.empty() || name == u"." || name == u".." || name.find(u'\0') != String::npos ||
      ExtractFileName(name) != name) {
    // one plain component, never cut short at a NUL
    sysErrMsg = SystemErrorText(static_cast<int32_t>(kErrorInvalidName));
    return TZipEvent::zeCreateDestFailed;
  }
  if (folder.EntryIdentity(name, existing) && IsArchiveFile(existing)) {
    // the archive itself, or one of its segment files, under the member's name
    sysErrMsg = SystemErrorText(static_cast<int32_t>(kErrorSharingViolation));
    cause = TZipCause::zcIsArchive;
    return TZipEvent::zeCreateDestFailed;
  }
  return TZipEvent::zeNone;
}

TZipRead::TReleaseOutcome TZipRead::ExtractInto(TPkHeader& pkHeader, const TDestFolder& folder, const String& name,
                                                const String& displayName, bool ResetArchiveBit) {
  String sysErrMsg;
  TZipCause cause = TZipCause::zcCannotWrite;
  TZipEvent event = RefuseName(folder, name, cause, sysErrMsg);
  String missing;
  std::unique_ptr<TStagingFile> staging;
  if (event == TZipEvent::zeNone) {
    try {
      staging = std::make_unique<TStagingFile>(folder);
      staging->KeepExisting(FKeepExisting);
    } catch (const Exception& e) {
      sysErrMsg = e.Message();
      event = TZipEvent::zeCreateDestFailed;
    }
  }
  if (event == TZipEvent::zeNone) {
    TStream* out = staging.get();
    const TMemberResult result = ReadMember(
        pkHeader, FRefuseOverlaps, FEncryption.get(),
        [&](TMemberStream& member) -> TThreadPtr<TUnZipThread> {
          auto worker = MakeThread<TZipReadThread>(member.Stored(), out, FEncryption.get(), member.Info, true,
                                                   !FIsTemp, FBufferSize, FPriority, FOnProgress);
          worker->SetMemberChain(&member.Chain());
          // the staging file counts only once released: no temporary copy of the decrypted data
          worker->SetOnePass(true);
          StartMemberWorker(*worker, member.Info);
          return worker;
        });
    event = result.Event;
    sysErrMsg = result.SysErrMsg;
    missing = result.MissingSegment;
    cause = result.Cause;
  }
  return Conclude(pkHeader, staging, name, displayName, ResetArchiveBit, event, cause, sysErrMsg, missing);
}

TZipRead::TMemberAhead::TMemberAhead() = default;

TZipRead::TMemberAhead::~TMemberAhead() {
  // not finished: its worker stops after the block in hand, and its staging file goes
  if (Worker) {
    Worker->CancelThread();
    Worker.reset();
  }
  Member.reset();
  Staging.reset();
}

std::unique_ptr<TZipRead::TMemberAhead> TZipRead::StartAhead(int32_t Index, const TDestFolder& folder,
                                                              const String& name) {
  TPkHeader& pkHeader = MemberToRead(Index);
  TZipCause cause = TZipCause::zcCannotWrite;
  String sysErrMsg;
  if (RefuseName(folder, name, cause, sysErrMsg) != TZipEvent::zeNone) return nullptr;
  auto ahead = std::make_unique<TMemberAhead>();
  ahead->Header = &pkHeader;
  try {
    ahead->Staging = std::make_unique<TStagingFile>(folder);
    ahead->Staging->KeepExisting(FKeepExisting);
  } catch (const Exception&) {
    return nullptr;
  }
  // Its stored bytes are claimed at its turn, in directory order, before its worker's result counts.
  if (OpenMemberStream(pkHeader, false, FEncryption.get(), ahead->Member, cause, sysErrMsg) != TZipEvent::zeNone)
    return nullptr;
  TMemberStream& member = *ahead->Member;
  // Progress is told of the member whose turn it is; the others' events end here (each still waits
  // for the main thread, which answers whenever it waits for a member).
  TFileProgressEvent progress;
  if (FOnProgress) {
    progress = [this, at = ahead.get()](TFileAction action, int64_t count, bool speedLimit) {
      if (FTurn == at) {
        FOnProgress(action, count, speedLimit);
      } else if (count < 0) {
        // a size comes first, most often before the member's turn: kept for it
        std::lock_guard<std::mutex> lock(at->SizesLock);
        at->Sizes.emplace_back(action, count);
      }
    };
  }
  auto worker = MakeThread<TZipReadThread>(member.Stored(), ahead->Staging.get(), FEncryption.get(), member.Info, true,
                                           !FIsTemp, FBufferSize, FPriority, progress);
  worker->SetMemberChain(&member.Chain());
  worker->SetOnePass(true);
  worker->Start();
  ahead->Worker = std::move(worker);
  return ahead;
}

TZipRead::TReleaseOutcome TZipRead::FinishAhead(TMemberAhead& ahead, const String& name, const String& displayName,
                                                bool ResetArchiveBit) {
  TPkHeader& pkHeader = *ahead.Header;
  TMemberStream& member = *ahead.Member;
  TZipCause cause = TZipCause::zcUnknown;
  String sysErrMsg, missing;
  TZipEvent event = TZipEvent::zeNone;
  if (FRefuseOverlaps && !ClaimExtent(member.Segment, member.Offset, member.Extent)) {
    // refused as if read now: whatever its worker wrote goes with its staging file
    ahead.Worker->CancelThread();
    event = TZipEvent::zeOverlap;
    cause = TZipCause::zcOverlap;
  }
  if (FOnProgress) {
    std::vector<std::pair<TFileAction, int64_t>> sizes;
    {
      std::lock_guard<std::mutex> lock(ahead.SizesLock);
      sizes.swap(ahead.Sizes);
      FTurn = &ahead;  // from here on its events go straight to the handler
    }
    for (const auto& [action, count] : sizes) FOnProgress(action, count, false);
  }
  FTurn = &ahead;
  const TZipEvent run = AwaitWorker(*ahead.Worker, cause, sysErrMsg);
  FTurn = nullptr;
  if (event == TZipEvent::zeNone) {
    event = run;
    if (member.Cursor().SegmentMissingMet()) {
      missing = member.Cursor().MissingSegment();
      if (event != TZipEvent::zeNone) {
        sysErrMsg.clear();
        event = TZipEvent::zeSegmentMissing;
        cause = TZipCause::zcSegmentMissing;
      }
    }
  } else {
    sysErrMsg.clear();
    cause = TZipCause::zcOverlap;
  }
  ahead.Worker.reset();
  ahead.Member.reset();
  FSplit->Release();
  return Conclude(pkHeader, ahead.Staging, name, displayName, ResetArchiveBit, event, cause, sysErrMsg, missing);
}

TZipRead::TReleaseOutcome TZipRead::Conclude(TPkHeader& pkHeader, std::unique_ptr<TStagingFile>& staging,
                                             const String& name, const String& displayName, bool ResetArchiveBit,
                                             TZipEvent event, TZipCause cause, const String& sysErrMsgIn,
                                             const String& missing) {
  TReleaseOutcome outcome = TReleaseOutcome::roReleased;
  String sysErrMsg = sysErrMsgIn;
  if (event == TZipEvent::zeWriteFailed || event == TZipEvent::zeDiskFull) cause = TZipCause::zcCannotWrite;
  uint32_t timeError = 0, attributesError = 0;
  if (event == TZipEvent::zeNone) {
    // Complete and authentic: its time and attributes are set through the open file, and only then
    // does it take the member's name. A failed time leaves the attributes those of a new file.
    uint32_t attributes = pkHeader.Attr;
    if (ResetArchiveBit) attributes &= ~static_cast<uint32_t>(kFileAttributeArchive);
    timeError = staging->SetDosDateTime(pkHeader.TimeStamp);
    const uint32_t err = timeError ? staging->Release(name) : staging->Release(name, attributes, attributesError);
    if (FKeepExisting && (err == kErrorFileExists || err == kErrorNotSupported)) {
      // not released, and nothing at the name touched: a time or attributes not set do not count
      outcome = err == kErrorFileExists ? TReleaseOutcome::roKept : TReleaseOutcome::roCannotKeep;
      timeError = attributesError = 0;
    } else if (err) {
      sysErrMsg = SystemErrorText(static_cast<int32_t>(err));
      event = TZipEvent::zeCreateDestFailed;
      cause = TZipCause::zcCannotWrite;
    }
  }
  staging.reset();  // a staging file that was not released is removed here
  if (event == TZipEvent::zeNone) {
    // released under its name all the same: the step that failed is reported with that name
    SetLastOsError(timeError ? timeError : attributesError);
    if (timeError)
      throw ZipFailure(TZipEvent::zeTimeStepFailed, TZipOperation::zoExtract, {displayName}, LastSystemErrorMessage());
    if (attributesError)
      throw ZipFailure(TZipEvent::zeAttrStepFailed, TZipOperation::zoExtract, {displayName}, LastSystemErrorMessage());
    return outcome;
  }
  FErrorFlag = event == TZipEvent::zeWriteFailed || event == TZipEvent::zeDiskFull;
  Raise(ZipFailure(event, TZipOperation::zoExtract, {ZName}, sysErrMsg), cause, missing);
}

bool TZipRead::IsArchiveFile(const TFileIdentity& id) {
  if (!FArchiveIdsKnown) {
    FArchiveIdsKnown = true;
    TFileIdentity main;
    if (GetHandleIdentity(FStream->Handle(), main)) FArchiveIds.push_back(main);
    // segment files as far as they exist (a damaged count may claim far more)
    for (int32_t n = 0; n < FNumSeg; ++n) {
      TFileIdentity segment;
      if (!GetFileIdentity(SegmentFileName(ZName, n), true, segment)) break;
      FArchiveIds.push_back(segment);
    }
  }
  return std::find(FArchiveIds.begin(), FArchiveIds.end(), id) != FArchiveIds.end();
}

bool TZipRead::ClaimExtent(int32_t segment, int64_t offset, int64_t length) {
  // The extent as pieces, one per file it runs through: every file it leaves behind counts with
  // its own size, so no file that is missing moves the pieces of the others.
  struct TPiece {
    int32_t segment;
    int64_t start, end;
  };
  std::vector<TPiece> pieces;
  const int64_t most = std::numeric_limits<int64_t>::max();
  for (int64_t at = offset, left = length; left > 0; ++segment, at = 0) {
    int64_t size = 0;
    // the main file (and anything named after it) ends the extent wherever it reaches
    const bool last = segment >= FCurSeg || segment == std::numeric_limits<int32_t>::max();
    if (!last && !FSplit->SegmentSize(segment, size)) break;  // a missing file: the extent ends here
    const int64_t end = last || size - at > left ? (at > most - left ? most : at + left) : size;
    if (end > at) pieces.push_back({segment, at, end});
    if (last) break;
    left -= std::max<int64_t>(end - at, 0);
  }
  for (const TPiece& p : pieces) {
    auto next = FExtracted.lower_bound({p.segment, p.start});
    if (next != FExtracted.end() && next->first.first == p.segment && next->first.second < p.end) return false;
    if (next != FExtracted.begin()) {
      const auto before = std::prev(next);
      if (before->first.first == p.segment && before->second > p.start) return false;
    }
  }
  for (const TPiece& p : pieces) FExtracted.emplace(std::make_pair(p.segment, p.start), p.end);
  return true;
}

void TZipRead::ExtractToFile(int32_t Index, const String& DestFilename, bool ResetArchiveBit) {
  if (Index < 0 || Index >= FileList.Count())
    throw ZipFailure(TZipEvent::zeNoSuchMember, TZipOperation::zoExtract, {ZName}, String());
  auto* pkHeader = static_cast<TPkHeader*>(FileList.Objects(Index));
  if ((pkHeader->GpFlag & kFlagEncrypted) && !FEncryption)
    throw ZipFailure(TZipEvent::zeNoPassword, TZipOperation::zoExtract, {ZName}, String());
  ExtractToFile(*pkHeader, DestFilename, ResetArchiveBit);
}

bool TZipRead::ExtractToStream(const String& Filename, TStream* sDest) {
  const int32_t index = FileList.IndexOf(Filename);
  if (index < 0) return false;
  const auto* pkHeader = static_cast<const TPkHeader*>(FileList.Objects(index));
  // Read like ExtractToFile (segment files, sizes of a data descriptor from the directory), but
  // without a decryptor: an encrypted member fails with 0x10B.
  const TMemberResult result = ReadMember(
      *pkHeader, false, nullptr,
      [&](TMemberStream& member) -> TThreadPtr<TUnZipThread> {
        auto worker = MakeThread<TZipReadThread>(member.Stored(), sDest, nullptr, member.Info, true, !FIsTemp,
                                                 FBufferSize, FPriority, FOnProgress);
        worker->SetMemberChain(&member.Chain());
        worker->Start();
        return worker;
      });
  if (sDest) sDest->SetPosition(0);
  if (result.Event != TZipEvent::zeNone)
    Raise(ZipFailure(result.Event, TZipOperation::zoExtractToStream, {ZName}, result.SysErrMsg), result.Cause,
          result.MissingSegment);
  return true;
}

void TZipRead::CompareToFile(TPkHeader& pkHeader, const String& RefFilename) {
  const String refXL = MakeLongPath(RefFilename);
  TZipEvent event = TZipEvent::zeNone;
  String sysErrMsg;
  std::unique_ptr<TStream> ref;
  if (!FileExists(refXL, false)) {
    event = TZipEvent::zeRefMissing;
  } else {
    try {
      ref = std::make_unique<TFileStream>(refXL, fmOpenRead | fmShareDenyNone);
    } catch (const Exception& e) {
      sysErrMsg = e.Message();
      event = TZipEvent::zeRefOpenFailed;
    }
  }
  TMemberResult result;
  if (event == TZipEvent::zeNone) {
    result = ReadMember(
        pkHeader, false, FEncryption.get(),
        [&](TMemberStream& member) -> TThreadPtr<TUnZipThread> {
          // the comparison worker takes the reference stream over
          auto worker = MakeThread<TZipCompareThread>(member.Stored(), std::move(ref), FEncryption.get(), member.Info,
                                                      true, !FIsTemp, FBufferSize, FPriority, FOnProgress);
          worker->SetMemberChain(&member.Chain());
          worker->Start();
          return worker;
        });
    event = result.Event;
    sysErrMsg = result.SysErrMsg;
  }
  if (event == TZipEvent::zeNone) return;
  FErrorFlag = false;
  Raise(ZipFailure(event, TZipOperation::zoCompare, {ZName, ExtractFileName(RefFilename)}, sysErrMsg), result.Cause,
        result.MissingSegment);
}

void TZipRead::CompareToFile(int32_t Index, const String& DestFilename) {
  if (Index < 0 || Index >= FileList.Count()) return;
  auto* pkHeader = static_cast<TPkHeader*>(FileList.Objects(Index));
  // refused as the extraction by index refuses it ("Error reading from")
  if ((pkHeader->GpFlag & kFlagEncrypted) && !FEncryption)
    throw ZipFailure(TZipEvent::zeNoPassword, TZipOperation::zoExtract, {ZName}, String());
  CompareToFile(*pkHeader, DestFilename);
}

void TZipRead::StartMemberWorker(TUnZipThread& worker, const TZipFileInfo& info) {
  // A member this small is read on the calling thread (its worker's Execute runs there): the
  // hand-over to a worker thread and back cost more than the member's whole work. Both sizes bound
  // the work, as the worker stops at the declared size; a data descriptor with zero sizes leaves
  // the length open, so such a member runs on a thread of its own. Cancellation is looked at
  // between members; one this small takes well under a millisecond.
  constexpr int64_t kBriefMemberLimit = 65536;
  const bool brief = info.SizesDeclared() && info.CSize >= 0 && info.CSize <= kBriefMemberLimit && info.USize >= 0 &&
                     info.USize <= kBriefMemberLimit;
  if (brief) {
    ZipThread = &worker;  // Cancel from a progress handler reaches it as on a thread
    worker.RunHere();
  } else {
    worker.Start();
  }
}

void TZipRead::Cancel() {
  if (ZipThread && !ZipThread->Done()) ZipThread->CancelThread();
}

}  // namespace kv
