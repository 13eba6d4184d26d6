#include "archive/zip_base.h"

#include <algorithm>

#include "fs/paths.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "workers/copy_stream_thread.h"
#include "zipformat/codec.h"
#include "zipformat/probe.h"

namespace kv {

namespace {
constexpr int32_t kDefaultBufferSize = 524288;

// An archive that is read is a regular file, never a FIFO or a device.
uint16_t ReadModeForArchive(uint16_t mode) {
  return mode != fmCreate && (mode & 3) == fmOpenRead ? static_cast<uint16_t>(mode | fmRegularFile) : mode;
}
}  // namespace

TZip::TZip(const String& ZipName, const RawByteString& Password, int32_t AKeyMode, int32_t ABufSize, int32_t AMode)
    : FBufferSize(ABufSize > 0 ? ABufSize : kDefaultBufferSize),
      FStream(std::make_unique<TZipStream>(MakeLongPath(ZipName), ReadModeForArchive(static_cast<uint16_t>(AMode)))),
      FSplit(std::make_unique<TSplitStream>(ZipName, *FStream)),
      ZName(ZipName) {
  InitEncryption(Password, AKeyMode);
  fZipTmpDir = GetTempDir();
}

TZip::~TZip() = default;

void TZip::InitEncryption(const RawByteString& Password, int32_t AKeyMode) {
  FEncryption.reset();
  FEncrypt = !Password.empty();
  if (FEncrypt) {
    FEncryption = std::make_unique<TEncryption>(Password, AKeyMode, FBufferSize);
    PkExtraCrypt.Mode = static_cast<uint8_t>(FEncryption->KeyMode());
  }
}

void TZip::SetOnProgress(TFileProgressEvent Value) {
  FOnProgress = std::move(Value);
  if (FEncrypt) FEncryption->SetOnProgress(FOnProgress);
}

void TZip::SetZipTempDir(const String& directory) {
  if (!directory.empty() && DirectoryExists(directory)) {
    fZipTmpDir = AddPathDelimiter(directory);
  } else {
    fZipTmpDir = GetTempDir();
  }
}

bool TZip::DecryptName(const TByteBuffer& buffer, RawByteString& name) {
  if (name.empty()) return false;
  TMemoryStream source;
  source.Data() = buffer;
  TMemoryStream plain;
  const bool ok =
      FEncryption->DecryptStream(source, &plain, static_cast<int64_t>(buffer.size()), false);
  if (ok) {
    name = DecodeNamePlaintext(plain.Data().data(), plain.Data().size());
  }
  return ok;
}

int32_t TZip::CopyStream(TStream& source, TStream& destination, String& SysErrMsg, bool SpeedLimit,
                         int64_t Length) {
  // Created suspended and started once its handler is in place, so that no report of a short
  // copy slips past before the handler is attached.
  auto worker =
      MakeThread<TCopyStreamThread>(source, destination, Length, true, SpeedLimit, FBufferSize, FPriority);
  SetZipTempDir(fZipTmpDir);
  worker->SetOnProgress(FOnProgress);
  worker->Start();
  // the worker signals the main thread when it is done, so the wait ends at once
  WaitPumping([&] { return worker->Done(); });
  SysErrMsg = worker->SysErrorMsg();
  return ZipCode(worker->Event(), TZipOperation::zoStreamCopy);
}

std::vector<String> TZip::UnreadableSegments() {
  std::vector<String> names;
  const int32_t count = std::min<int32_t>(FNumSeg, 65536);
  for (int32_t n = 0; n < count; ++n) {
    int64_t size = 0;
    if (!FSplit->SegmentSize(n, size)) names.push_back(SegmentFileName(ZName, n));
  }
  return names;
}

void TZip::CopyToZip(TZip& AZip, int64_t SLength) {
  String sysErrMsg;
  CopyStream(*FStream, *AZip.FStream, sysErrMsg, false, SLength);
}

}  // namespace kv
