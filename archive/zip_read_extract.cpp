// Member extraction and comparison of TZipRead: find the member's local header (in the main file
// or a segment file), gather a member whose stored bytes run on into later segment files, hand the
// stream to one worker and wait for it while the calling thread keeps pumping.
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>

#include "archive/zip_read.h"
#include "crypto/encryption.h"
#include "fs/file_attrs.h"
#include "fs/file_times.h"
#include "fs/paths.h"
#include "platform/errors.h"
#include "platform/exceptions.h"
#include "platform/safe_format.h"
#include "workers/zip_compare_thread.h"
#include "workers/zip_read_thread.h"
#include "zipformat/format.h"
#include "zipformat/probe.h"
#include "zipformat/write_streams.h"

namespace kv {

namespace {

constexpr int64_t kGatherInMemoryLimit = 52428800;  // bytes up to which a member is gathered in memory

// A member this small is extracted on the calling thread (its worker's Execute runs there): the
// hand-over to a worker thread and back cost more than the member's whole work. Both sizes bound
// the work, as the worker stops at the declared size; a data descriptor with zero sizes leaves the
// length open, so such a member runs on a thread of its own. Cancellation is looked at between
// members; one this small takes well under a millisecond.
constexpr int64_t kBriefMemberLimit = 65536;

bool RunsBriefly(const TZipFileInfo& info) {
  return info.SizesDeclared() && info.CSize >= 0 && info.CSize <= kBriefMemberLimit && info.USize >= 0 &&
         info.USize <= kBriefMemberLimit;
}

constexpr int32_t kHeaderUnreadable = 4;
constexpr int32_t kWriteFailed = 5;
constexpr int32_t kDiskFull = 7;
constexpr int32_t kNotAuthentic = 0x0B;
constexpr int32_t kCancelled = 0x80;
constexpr uint32_t kCreateDestFailed = 0x101;
constexpr uint32_t kRefMissing = 0x10E;
constexpr int64_t kLocalHeaderFixedSize = 30;
// Directory entries one key batch looks through at most: plain members are passed over without
// reading, encrypted ones until a batch is full.
constexpr int32_t kKeyLookAheadEntries = 64;

// A local header tells the same story as the directory entry it was reached from: the same
// encryption and the same compressed size (once ZIP64 fields and a data descriptor are taken into
// account). Otherwise a member marked encrypted in the directory could be given plain data.
bool LocalMatchesDirectory(const TPkHeader& pkHeader, const TZipFileInfo& info) {
  return (info.Flag & kFlagEncrypted) == (pkHeader.GpFlag & kFlagEncrypted) && info.CSize >= 0 && info.USize >= 0 &&
         info.CSize == pkHeader.CSize;
}

// The text of the last system error, or nothing when the failure was no system error.
String SystemErrorIfAny() { return GetLastOsError() != 0 ? LastSystemErrorMessage() : String(); }

}  // namespace

bool TZipRead::LoadMemberHeader(TStream& stream, const TPkHeader& pkHeader, TZipFileInfo& info) {
  stream.SetPosition(pkHeader.Offset);
  const bool ok = ReadLocalHeader(stream, info);
  // the member's own AES strength (0: none, which picks the mode from the password)
  if (FEncryption) FEncryption->SetKeyMode(info.KeyMode);
  if (ok && (info.Flag & kFlagDataDescriptor)) {
    // sizes and CRC followed the data: the directory has them
    info.Crc = pkHeader.CRC;
    info.USize = pkHeader.USize;
    info.CSize = pkHeader.CSize;
  }
  return ok;
}

int32_t TZipRead::RunMemberWorker(TStream& source, const TZipFileInfo& info, const MemberWorkerFactory& make,
                                  String& SysErrMsg) {
  TThreadPtr<TUnZipThread> worker = make(source, info);
  ZipThread = worker.get();
  WaitPumping([&] { return worker->Done(); },
              [&] {
                if (FCancelCheck && FCancelCheck()) worker->CancelThread();
                return FOnTimeout && FOnTimeout();
              });
  // After a time-out the result is the one recorded so far (0 while nothing failed)...
  int32_t code = worker->ErrorCode() & TCopyThread::kCodeMask;
  SysErrMsg = worker->SysErrorMsg();
  WaitPumping([&] { return worker->Finished(); });  // pumping: the worker may still report
  // ...unless the run, which is waited for in any case, failed after all: a member that did not
  // authenticate must never count as extracted.
  if (code == 0 && (worker->ErrorCode() & TCopyThread::kCodeMask) != 0) {
    code = worker->ErrorCode() & TCopyThread::kCodeMask;
    SysErrMsg = worker->SysErrorMsg();
  }
  worker.reset();
  ZipThread = nullptr;
  if (code == kNotAuthentic && FEncryption && (info.Flag & kFlagEncrypted)) {
    const auto failure = FEncryption->LastCheckFailure();
    if (failure == TEncryption::TCheckFailure::cfPasswordCheck) FMemberCause = TZipCause::zcWrongPassword;
    if (failure == TEncryption::TCheckFailure::cfAuthentication) FMemberCause = TZipCause::zcNotAuthentic;
  }
  return code;
}

int32_t TZipRead::HeaderMismatch() {
  FMemberCause = TZipCause::zcHeaderMismatch;
  return kNotAuthentic;
}

int32_t TZipRead::SegmentMissing(int32_t code) {
  FMemberCause = TZipCause::zcSegmentMissing;
  return code;
}

int32_t TZipRead::ReadMember(const TPkHeader& pkHeader, const MemberWorkerFactory& make, String& SysErrMsg) {
  FMemberCause = TZipCause::zcUnknown;
  if (FEncryption) FEncryption->ForgetCheckFailure();
  TZipFileInfo info;
  const int32_t seg0 = pkHeader.Segment;
  // A header that cannot be read is shown with the system's text only when a system call failed.
  SetLastOsError(0);
  if (FNumSeg <= 0 || seg0 == FCurSeg) {
    if (!LoadMemberHeader(*FStream, pkHeader, info)) {
      SysErrMsg = SystemErrorIfAny();
      return kHeaderUnreadable;
    }
    if (!LocalMatchesDirectory(pkHeader, info)) return HeaderMismatch();
    return RunMemberWorker(*FStream, info, make, SysErrMsg);
  }
  uint16_t seg = pkHeader.Segment;
  std::unique_ptr<TStream> segmentFile;
  int32_t code = OpenSegment(seg, segmentFile);
  if (code != 0) return SegmentMissing(code);
  TStream& first = SegmentStream(seg, segmentFile);
  SetLastOsError(0);
  if (!LoadMemberHeader(first, pkHeader, info)) {
    SysErrMsg = SystemErrorIfAny();
    return kHeaderUnreadable;
  }
  if (!LocalMatchesDirectory(pkHeader, info)) return HeaderMismatch();
  // (compared this way round, a huge claimed size cannot overflow)
  if (info.CSize < first.Size() - first.Position()) return RunMemberWorker(first, info, make, SysErrMsg);

  // The member runs on into the next segment files (or ends exactly at this one's end): gather
  // its stored bytes into one stream first. What is gathered is the compressed size, so that
  // decides where: memory up to the limit, "zip.tmp" above it.
  std::unique_ptr<TStream> gathering;
  if (info.CSize > kGatherInMemoryLimit) {
    try {
      gathering = std::make_unique<TTempFileStream>(MakeLongPath(fZipTmpDir + u"zip.tmp"));
    } catch (const Exception& e) {
      SysErrMsg = e.Message();
      return kWriteFailed;
    }
  } else {
    auto memory = std::make_unique<TMemoryStream>();
    memory->Data().reserve(static_cast<size_t>(info.CSize));  // never more than that
    gathering = std::move(memory);
  }
  int64_t piece = std::min<int64_t>(first.Size() - first.Position(), info.CSize);
  code = CopyStream(first, *gathering, SysErrMsg, false, piece);
  while (code == 0 && gathering->Size() < info.CSize) {
    if (FCancelCheck && FCancelCheck()) {
      code = kCancelled;
      break;
    }
    code = NextSegment(seg, segmentFile);
    if (code != 0) {
      SegmentMissing(code);
      break;
    }
    TStream& next = SegmentStream(seg, segmentFile);
    piece = std::min<int64_t>(info.CSize - gathering->Size(), next.Size());
    code = CopyStream(next, *gathering, SysErrMsg, false, piece);
  }
  gathering->SetPosition(0);
  if (code == 0) code = RunMemberWorker(*gathering, info, make, SysErrMsg);
  return code;  // the gathering storage (and "zip.tmp") and the segment file go here
}

bool TZipRead::ReadMemberSalt(const TPkHeader& pkHeader, std::unique_ptr<TStream>& segmentFile,
                              uint16_t& openSegment, uint8_t* salt, int32_t& mode) {
  // The same file and place ReadMember reads the member from: the main file, or the member's
  // segment file, opened here for the look-ahead alone (and kept for the next member in it).
  uint16_t seg = pkHeader.Segment;
  const bool mainFile = FNumSeg <= 0 || seg == FCurSeg;
  if (!mainFile && (!segmentFile || openSegment != seg)) {
    if (OpenSegment(seg, segmentFile) != 0) return false;
    openSegment = seg;
  }
  TStream& first = mainFile ? *FStream : SegmentStream(seg, segmentFile);
  // the header as the worker will read it; it also sets the member's key mode
  TZipFileInfo info;
  if (!LoadMemberHeader(first, pkHeader, info)) return false;
  // A member its worker would refuse, or decrypt without a key, needs none.
  if (!(info.Flag & kFlagEncrypted) || !LocalMatchesDirectory(pkHeader, info)) return false;
  mode = FEncryption->KeyMode();
  const int32_t saltLength = static_cast<int32_t>(FCryptSaltLength(mode));
  if (info.CSize < saltLength + static_cast<int64_t>(kFCryptVerifierLength + kFCryptMacLength)) return false;
  int32_t got = first.Read(salt, saltLength);
  if (got < 0) return false;
  // Stored data that begin at a segment's end go on at the start of the next file.
  while (got < saltLength) {
    if (mainFile || NextSegment(seg, segmentFile) != 0) return false;
    openSegment = seg;
    const int32_t n = SegmentStream(seg, segmentFile).Read(salt + got, saltLength - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

int32_t TZipRead::GatherSalts(int32_t from, uint8_t (*salts)[16], uint32_t& count, int32_t& batchMode) {
  count = 0;
  batchMode = 0;
  int32_t i = from;
  try {
    std::unique_ptr<TStream> segmentFile;
    uint16_t openSegment = 0;
    const int32_t end = from + std::min(FileList.Count() - from, kKeyLookAheadEntries);
    for (uint32_t looked = 0; i < end && looked < TEncryption::kMaxPreparedKeys; ++i) {
      const auto* pkHeader = static_cast<const TPkHeader*>(FileList.Objects(i));
      if (!pkHeader || !(pkHeader->GpFlag & kFlagEncrypted)) continue;
      ++looked;
      int32_t mode = 0;
      // A member whose salt cannot be read is left to its worker, which meets the same fault.
      if (!ReadMemberSalt(*pkHeader, segmentFile, openSegment, salts[count], mode)) continue;
      // one key mode per batch: a member of another begins the next one
      if (count > 0 && mode != batchMode) break;
      batchMode = mode;
      ++count;
    }
  } catch (...) {
    // the look ends here; the member that caused it reports its own fault when it is read
  }
  return i;
}

void TZipRead::PrepareDataKeys(int32_t Index) {
  if (!FEncryption || ZipThread != nullptr) return;
  const bool inCurrent = Index >= FKeysFrom && Index < FKeysTo;
  const bool inAhead = Index >= FAheadFrom && Index < FAheadTo;
  if (inCurrent) return;
  // Only a look: nothing here may change what the extraction of a member does or reports.
  const uint32_t savedError = GetLastOsError();
  const int32_t savedMode = FEncryption->KeyMode();
  const int64_t savedPosition = FStream->Position();
  uint8_t salts[TEncryption::kMaxPreparedKeys][16];
  const uint8_t* saltOf[TEncryption::kMaxPreparedKeys];
  for (uint32_t k = 0; k < TEncryption::kMaxPreparedKeys; ++k) saltOf[k] = salts[k];
  uint32_t count = 0;
  int32_t batchMode = 0;
  if (inAhead) {
    // the batch derived ahead is the one in use now
    FKeysFrom = FAheadFrom;
    FKeysTo = FAheadTo;
  } else {
    FKeysFrom = Index;
    FKeysTo = GatherSalts(Index, salts, count, batchMode);
    if (count > 0) FEncryption->SetKeyMode(batchMode);
    FEncryption->PrepareKeys(saltOf, count);  // also wipes what earlier batches left unused
  }
  // The keys of the members after this batch are derived while this batch's members are written.
  FAheadFrom = FKeysTo;
  FAheadTo = FAheadFrom < FileList.Count() ? GatherSalts(FAheadFrom, salts, count, batchMode) : FAheadFrom;
  if (FAheadTo > FAheadFrom) {
    FEncryption->SetKeyMode(count > 0 ? batchMode : savedMode);
    FEncryption->PrepareKeysAhead(saltOf, count);
  }
  FEncryption->SetKeyMode(savedMode);
  if (savedPosition >= 0) FStream->SetPosition(savedPosition);
  SetLastOsError(savedError);
}

void TZipRead::ExtractToFile(TPkHeader& pkHeader, const String& DestFilename, bool ResetArchiveBit) {
  // The folder as the caller named it; only the file's own name is guarded against links.
  const String folderName = ExtractFilePath(DestFilename);
  TDestFolder folder;
  if (const uint32_t err = folder.Open(folderName.empty() ? String(u".") : folderName)) {
    throw EZipError(SafeFormat(kMsgErrorReading, {ZName}), kZipErrStep + kCreateDestFailed,
                    SystemErrorText(static_cast<int32_t>(err)));
  }
  ExtractInto(pkHeader, folder, ExtractFileName(DestFilename), DestFilename, ResetArchiveBit);
}

void TZipRead::ExtractToFolder(int32_t Index, const TDestFolder& folder, const String& name,
                               const String& displayName, bool ResetArchiveBit) {
  if (Index < 0 || Index >= FileList.Count())
    throw EZipError(SafeFormat(kMsgErrorReading, {ZName}), kZipErrRead, String());
  auto* pkHeader = static_cast<TPkHeader*>(FileList.Objects(Index));
  if ((pkHeader->GpFlag & kFlagEncrypted) && !FEncryption)
    throw EZipError(SafeFormat(kMsgErrorReading, {ZName}), kZipErrNoPassword, String());
  // Callers go through the members in order: the keys of this one and the next are derived together.
  if (pkHeader->GpFlag & kFlagEncrypted) PrepareDataKeys(Index);
  ExtractInto(*pkHeader, folder, name, displayName, ResetArchiveBit);
}

void TZipRead::ExtractInto(TPkHeader& pkHeader, const TDestFolder& folder, const String& name,
                           const String& displayName, bool ResetArchiveBit) {
  int32_t code = 0;
  String sysErrMsg;
  TZipCause cause = TZipCause::zcCannotWrite;
  TFileIdentity existing;
  if (name.empty() || name == u"." || name == u".." || name.find(u'\0') != String::npos ||
      ExtractFileName(name) != name) {
    // one plain component, never cut short at a NUL
    sysErrMsg = SystemErrorText(static_cast<int32_t>(kErrorInvalidName));
    code = kCreateDestFailed;
  } else if (folder.EntryIdentity(name, existing) && IsArchiveFile(existing)) {
    // the archive itself, or one of its segment files, under the member's name
    sysErrMsg = SystemErrorText(static_cast<int32_t>(kErrorSharingViolation));
    code = kCreateDestFailed;
    cause = TZipCause::zcIsArchive;
  }
  if (code == 0 && FRefuseOverlaps) {
    int64_t start = 0, end = 0;
    if (StoredExtent(pkHeader, start, end) && !ClaimExtent(start, end)) {
      code = kNotAuthentic;
      cause = TZipCause::zcOverlap;
    }
  }
  std::unique_ptr<TStagingFile> staging;
  if (code == 0) {
    try {
      staging = std::make_unique<TStagingFile>(folder);
    } catch (const Exception& e) {
      sysErrMsg = e.Message();
      code = kCreateDestFailed;
    }
  }
  if (code == 0) {
    TStream* out = staging.get();
    code = ReadMember(
        pkHeader,
        [&](TStream& source, const TZipFileInfo& info) -> TThreadPtr<TUnZipThread> {
          auto worker = MakeThread<TZipReadThread>(source, out, FEncryption.get(), info, true, !FIsTemp,
                                                   FBufferSize, FPriority, FOnProgress);
          // the staging file counts only once released: no temporary copy of the decrypted data
          worker->SetOnePass(true);
          if (RunsBriefly(info)) {
            ZipThread = worker.get();  // Cancel from a progress handler reaches it as on a thread
            worker->RunHere();
          } else {
            worker->Start();
          }
          return worker;
        },
        sysErrMsg);
    cause = code == kWriteFailed || code == kDiskFull ? TZipCause::zcCannotWrite : FMemberCause;
  }
  if (code == 0) {
    // complete and authentic: only now does it take the member's name
    if (const uint32_t err = staging->Release(name)) {
      sysErrMsg = SystemErrorText(static_cast<int32_t>(err));
      code = kCreateDestFailed;
      cause = TZipCause::zcCannotWrite;
    }
  }
  staging.reset();  // a staging file that was not released is removed here
  if (code == 0) {
    // the file as it was released, through the folder that was walked (displayName may pass
    // through links the walk did not follow)
    const String released = folder.Path() + name;
    if (!FileSetDateXL(released, pkHeader.TimeStamp, true)) {
      const String msg = LastSystemErrorMessage();
      throw EZipError(SafeFormat(kMsgErrorSettingTimestamps, {displayName}), kZipErrTimestamps, msg);
    }
    uint32_t attributes = pkHeader.Attr;
    if (ResetArchiveBit) attributes &= ~static_cast<uint32_t>(kFileAttributeArchive);
    if (!FileSetAttrXL(released, attributes, false)) {
      const String msg = LastSystemErrorMessage();
      throw EZipError(SafeFormat(kMsgErrorSettingAttributes, {displayName}), kZipErrAttributes, msg);
    }
    return;
  }
  FErrorFlag = code == kWriteFailed || code == kDiskFull;
  EZipError error(SafeFormat(kMsgErrorReading, {ZName}), kZipErrStep + code, sysErrMsg);
  error.Cause = cause;
  if (cause == TZipCause::zcSegmentMissing) error.CausePath = FMissingSegment;
  throw error;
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

bool TZipRead::StoredExtent(const TPkHeader& pkHeader, int64_t& start, int64_t& end) {
  const int32_t seg = FNumSeg > 0 ? pkHeader.Segment : 0;
  if (FNumSeg > 0 && seg > FCurSeg) return false;
  if (FSegmentStarts.empty()) FSegmentStarts.push_back(0);
  while (static_cast<int32_t>(FSegmentStarts.size()) <= seg) {
    const uint16_t n = static_cast<uint16_t>(FSegmentStarts.size() - 1);
    std::unique_ptr<TStream> file;
    if (OpenSegment(n, file) != 0) return false;
    FSegmentStarts.push_back(FSegmentStarts.back() + SegmentStream(n, file).Size());
  }
  // The local header's fixed part and the compressed size: less than the member really takes,
  // so the extents of a well-formed archive never touch.
  const int64_t limit = std::numeric_limits<int64_t>::max();
  start = FSegmentStarts[seg] + pkHeader.Offset;
  const int64_t length = pkHeader.CSize > limit - kLocalHeaderFixedSize ? limit : pkHeader.CSize + kLocalHeaderFixedSize;
  end = start > limit - length ? limit : start + length;
  return pkHeader.Offset >= 0 && pkHeader.CSize >= 0;
}

bool TZipRead::ClaimExtent(int64_t start, int64_t end) {
  auto next = FExtracted.lower_bound(start);
  if (next != FExtracted.end() && next->first < end) return false;
  if (next != FExtracted.begin() && std::prev(next)->second > start) return false;
  FExtracted.emplace(start, end);
  return true;
}

void TZipRead::ExtractToFile(int32_t Index, const String& DestFilename, bool ResetArchiveBit) {
  if (Index < 0 || Index >= FileList.Count())
    throw EZipError(SafeFormat(kMsgErrorReading, {ZName}), kZipErrRead, String());
  auto* pkHeader = static_cast<TPkHeader*>(FileList.Objects(Index));
  if ((pkHeader->GpFlag & kFlagEncrypted) && !FEncryption)
    throw EZipError(SafeFormat(kMsgErrorReading, {ZName}), kZipErrNoPassword, String());
  ExtractToFile(*pkHeader, DestFilename, ResetArchiveBit);
}

bool TZipRead::ExtractToStream(const String& Filename, TStream* sDest) {
  const int32_t index = FileList.IndexOf(Filename);
  if (index < 0) return false;
  const auto* pkHeader = static_cast<const TPkHeader*>(FileList.Objects(index));
  // Read like ExtractToFile (segment files, sizes of a data descriptor from the directory), but
  // without a decryptor: an encrypted member fails with 0x10B.
  String sysErrMsg;
  const int32_t code = ReadMember(
      *pkHeader,
      [&](TStream& source, const TZipFileInfo& info) -> TThreadPtr<TUnZipThread> {
        return MakeThread<TZipReadThread>(source, sDest, nullptr, info, false, !FIsTemp, FBufferSize, FPriority,
                                          FOnProgress);
      },
      sysErrMsg);
  if (sDest) sDest->SetPosition(0);
  if (code != 0) throw EZipError(SafeFormat(kMsgErrorExtracting, {ZName}), kZipErrStep + code, sysErrMsg);
  return true;
}

void TZipRead::CompareToFile(TPkHeader& pkHeader, const String& RefFilename) {
  const String refXL = MakeLongPath(RefFilename);
  int32_t code = 0;
  String sysErrMsg;
  std::unique_ptr<TStream> ref;
  if (!FileExists(refXL, false)) {
    code = kRefMissing;
  } else {
    try {
      ref = std::make_unique<TFileStream>(refXL, fmOpenRead | fmShareDenyNone);
    } catch (const Exception& e) {
      sysErrMsg = e.Message();
      code = kCreateDestFailed;
    }
  }
  if (code == 0) {
    code = ReadMember(
        pkHeader,
        [&](TStream& source, const TZipFileInfo& info) -> TThreadPtr<TUnZipThread> {
          // the comparison worker takes the reference stream over
          return MakeThread<TZipCompareThread>(source, std::move(ref), FEncryption.get(), info, false, !FIsTemp,
                                               FBufferSize, FPriority, FOnProgress);
        },
        sysErrMsg);
  }
  if (code == 0) return;
  FErrorFlag = false;
  throw EZipError(SafeFormat(kMsgErrorComparing, {ZName, ExtractFileName(RefFilename)}),
                  kZipErrStep + code, sysErrMsg);
}

void TZipRead::CompareToFile(int32_t Index, const String& DestFilename) {
  if (Index < 0 || Index >= FileList.Count()) return;
  auto* pkHeader = static_cast<TPkHeader*>(FileList.Objects(Index));
  if ((pkHeader->GpFlag & kFlagEncrypted) && !FEncryption)
    throw EZipError(SafeFormat(kMsgErrorReading, {ZName}), kZipErrNoPassword, String());
  CompareToFile(*pkHeader, DestFilename);
}

void TZipRead::Cancel() {
  if (ZipThread && !ZipThread->Done()) ZipThread->CancelThread();
}

}  // namespace kv
