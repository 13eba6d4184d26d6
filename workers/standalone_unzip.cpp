#include <memory>

#include "crypto/encryption.h"
#include "fs/file_attrs.h"
#include "fs/file_data.h"
#include "fs/paths.h"
#include "fs/same_file.h"
#include "workers/exception_text.h"
#include "workers/unzip_thread.h"
#include "zipformat/probe.h"
#include "zipformat/write_streams.h"

namespace kv {

namespace {
// The source does not begin with a local header.
constexpr int32_t kNoLocalHeader = 8;
}  // namespace

int TUnZipThread::StandaloneUnzip() {
  int code = 0;
  if (!GetSourceFileData(SourceNameXL)) code = kSourceNotFound;
  if (code == 0 && DestName.empty()) code = kCreateFailed;
  THandle sourceHandle = kInvalidHandle;
  if (code == 0) {
    try {
      auto source = std::make_unique<TFileStream>(SourceNameXL, fmOpenRead | fmShareDenyNone);
      sourceHandle = source->Handle();
      FOwnedSource = std::move(source);
      sSource = FOwnedSource.get();
    } catch (...) {
      FSysErrMsg = CurrentExceptionMessage();
      code = kOpenFailed;
    }
  }
  // The source itself is never a destination, under any name; checked before anything touches
  // the destination, whose attributes would otherwise be the source's.
  if (code == 0) {
    if (const uint32_t busy = CheckReplaceable(sourceHandle, DestNameXL)) {
      FSysErrMsg = EWriteFileStreamError(static_cast<int32_t>(busy)).Message();
      code = kCreateFailed;
    }
  }
  // Only a destination that may be replaced loses its attributes; otherwise the create below fails.
  if (code == 0 && FOverwrite && FileExists(DestNameXL, false) && FileSetAttr(DestNameXL, 0x20, false) != 0)
    code = kResetAttrFailed;
  if (code == 0) {
    try {
      FOwnedDest = std::make_unique<TWriteFileStream>(DestNameXL, FOverwrite, FWriteMode, 0);
      sDest = FOwnedDest.get();
    } catch (...) {
      FSysErrMsg = CurrentExceptionMessage();
      code = kCreateFailed;
    }
  }
  if (code == 0) {
    // The member whose local header begins the source.
    TZipFileInfo info;
    if (!ReadLocalHeader(*sSource, info)) {
      code = kNoLocalHeader;
    } else {
      if ((info.Flag & 1) != 0 && FCrypting) FCrypting->SetKeyMode(info.KeyMode);
      code = ExtractMemberFrom(*sSource, info, sDest);
    }
  }
  if (code == 0) return FinishCopyFromSource(false, false, FCopyAcl);
  ReleaseStreams();
  return code;
}

}  // namespace kv
