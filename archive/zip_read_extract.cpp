// Member extraction and comparison of TZipRead: find the member's local header (in the main file
// or a segment file), gather a member whose stored bytes run on into later segment files, hand the
// stream to one worker and wait for it while the calling thread keeps pumping.
#include <algorithm>
#include <memory>

#include "archive/probe.h"
#include "archive/zip_read.h"
#include "cli/messages.h"
#include "fs/file_attrs.h"
#include "fs/file_times.h"
#include "fs/paths.h"
#include "platform/exceptions.h"
#include "workers/write_streams.h"
#include "workers/zip_compare_thread.h"
#include "workers/zip_read_thread.h"

namespace kv {

namespace {

constexpr int64_t kGatherInMemoryLimit = 52428800;  // uncompressed size up to which gathering stays in memory
constexpr int32_t kHeaderUnreadable = 4;
constexpr uint32_t kCreateDestFailed = 0x101;
constexpr uint32_t kResetAttrFailed = 0x106;
constexpr uint32_t kRefMissing = 0x10E;

}  // namespace

bool TZipRead::LoadMemberHeader(TStream& stream, const TPkHeader& pkHeader, TZipFileInfo& info) {
  stream.SetPosition(pkHeader.Offset);
  const bool ok = ReadLocalHeader(stream, info);
  // the member's own AES strength (0: none, which picks the mode from the password)
  if (FEncryption) FEncryption->SetKeyMode(info.KeyMode);
  if (ok && (info.Flag & 0x0008)) {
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
  WaitPumping([&] { return worker->Done(); }, [&] { return FOnTimeout && FOnTimeout(); });
  // After a time-out the result is the one recorded so far (0 while nothing failed).
  const int32_t code = worker->ErrorCode() & 0xFF;
  SysErrMsg = worker->SysErrorMsg();
  worker.reset();  // waits for the run to end
  ZipThread = nullptr;
  return code;
}

int32_t TZipRead::ReadMember(const TPkHeader& pkHeader, const MemberWorkerFactory& make, String& SysErrMsg) {
  TZipFileInfo info;
  const int32_t seg0 = pkHeader.Segment;
  if (FNumSeg <= 0 || seg0 == FCurSeg) {
    if (!LoadMemberHeader(*FStream, pkHeader, info)) {
      SysErrMsg = LastSystemErrorMessage();
      return kHeaderUnreadable;
    }
    return RunMemberWorker(*FStream, info, make, SysErrMsg);
  }
  uint16_t seg = pkHeader.Segment;
  std::unique_ptr<TStream> segmentFile;
  int32_t code = OpenSegment(seg, segmentFile);
  if (code != 0) return code;
  TStream& first = SegmentStream(seg, segmentFile);
  if (!LoadMemberHeader(first, pkHeader, info)) {
    SysErrMsg = LastSystemErrorMessage();
    return kHeaderUnreadable;
  }
  if (first.Position() + info.CSize < first.Size()) return RunMemberWorker(first, info, make, SysErrMsg);

  // The member runs on into the next segment files (or ends exactly at this one's end): gather
  // its stored bytes into one stream first.
  std::unique_ptr<TStream> gathering;
  if (pkHeader.USize > kGatherInMemoryLimit) {
    try {
      gathering = std::make_unique<TTempFileStream>(MakeLongPath(fZipTmpDir + u"zip.tmp"));
    } catch (const Exception& e) {
      SysErrMsg = e.Message();
      return 5;
    }
  } else {
    gathering = std::make_unique<TMemoryStream>();
  }
  int64_t piece = first.Size() - first.Position();
  code = CopyStream(first, *gathering, SysErrMsg, false, piece);
  while (code == 0 && gathering->Size() < pkHeader.CSize) {
    code = NextSegment(seg, segmentFile);
    if (code != 0) break;
    TStream& next = SegmentStream(seg, segmentFile);
    piece = std::min<int64_t>(pkHeader.CSize - gathering->Size(), next.Size());
    code = CopyStream(next, *gathering, SysErrMsg, false, piece);
  }
  gathering->SetPosition(0);
  if (code == 0) code = RunMemberWorker(*gathering, info, make, SysErrMsg);
  return code;  // the gathering storage (and "zip.tmp") and the segment file go here
}

void TZipRead::ExtractToFile(TPkHeader& pkHeader, const String& DestFilename, bool ResetArchiveBit) {
  const String destXL = MakeLongPath(DestFilename);
  int32_t code = 0;
  String sysErrMsg;
  if (FileExists(destXL, false) && !FileSetAttrXL(DestFilename, kFileAttributeArchive, false)) code = kResetAttrFailed;
  std::unique_ptr<TWriteFileStream> dest;
  if (code == 0) {
    try {
      dest = std::make_unique<TWriteFileStream>(destXL, true, 0x08000000u, 0);
    } catch (const Exception& e) {
      sysErrMsg = e.Message();
      code = kCreateDestFailed;
    }
  }
  if (code == 0) {
    TStream* out = dest.get();
    code = ReadMember(
        pkHeader,
        [&](TStream& source, const TZipFileInfo& info) -> TThreadPtr<TUnZipThread> {
          return MakeThread<TZipReadThread>(source, out, FEncryption.get(), info, false, !FIsTemp, FBufferSize,
                                            FPriority, FOnProgress);
        },
        sysErrMsg);
    dest.reset();  // closed before its time and attributes are set
  }
  if (code == 0) {
    if (!FileSetDateXL(DestFilename, pkHeader.TimeStamp, true)) {
      const String msg = LastSystemErrorMessage();
      throw EZipError(SafeFormat(u"Error setting timestamps of \"%s\"", {DestFilename}), 0x20F, msg);
    }
    uint32_t attributes = pkHeader.Attr;
    if (ResetArchiveBit) attributes &= ~static_cast<uint32_t>(kFileAttributeArchive);
    if (!FileSetAttrXL(DestFilename, attributes, false)) {
      const String msg = LastSystemErrorMessage();
      throw EZipError(SafeFormat(u"Error setting attributes of \"%s\"", {DestFilename}), 0x206, msg);
    }
    return;
  }
  FErrorFlag = code == 5 || code == 7;
  throw EZipError(SafeFormat(u"Error reading from \"%s\"", {ZName}), code + 0x100, sysErrMsg);
}

void TZipRead::ExtractToFile(int32_t Index, const String& DestFilename, bool ResetArchiveBit) {
  if (Index < 0 || Index >= FileList.Count())
    throw EZipError(SafeFormat(u"Error reading from \"%s\"", {ZName}), 0x104, String());
  auto* pkHeader = static_cast<TPkHeader*>(FileList.Objects(Index));
  if ((pkHeader->GpFlag & 1) && !FEncryption)
    throw EZipError(SafeFormat(u"Error reading from \"%s\"", {ZName}), 0x10B, String());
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
  if (code != 0) throw EZipError(SafeFormat(u"Error extracting from \"%s\"", {ZName}), code + 0x100, sysErrMsg);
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
  throw EZipError(SafeFormat(u"Error comparing file from \"%s\" to \"%s\"", {ZName, ExtractFileName(RefFilename)}),
                  code + 0x100, sysErrMsg);
}

void TZipRead::CompareToFile(int32_t Index, const String& DestFilename) {
  if (Index < 0 || Index >= FileList.Count()) return;
  auto* pkHeader = static_cast<TPkHeader*>(FileList.Objects(Index));
  if ((pkHeader->GpFlag & 1) && !FEncryption)
    throw EZipError(SafeFormat(u"Error reading from \"%s\"", {ZName}), 0x10B, String());
  CompareToFile(*pkHeader, DestFilename);
}

void TZipRead::Cancel() {
  if (ZipThread && !ZipThread->Done()) ZipThread->CancelThread();
}

}  // namespace kv
