#include "zipformat/write_streams.h"

#include "platform/errors.h"
#include "platform/file_io.h"

namespace kv {

namespace {

THandle CreateForWriting(const String& name, bool overwrite, uint32_t writeMode, uint16_t shareMode) {
  const THandle h = FileCreateW(name, kGenericWrite, shareMode, overwrite ? kCreateAlways : kCreateNew,
                                writeMode | kFileAttributeNormal);
  // read the last error now: building the exception may overwrite it
  if (h == kInvalidHandle) throw EWriteFileStreamError(static_cast<int32_t>(GetLastOsError()));
  return h;
}

int32_t WriteOrRaise(THandle h, const void* buffer, int32_t count) {
  const int32_t n = FileWriteH(h, buffer, count);
  if (n < 0) throw EWriteFileStreamError(static_cast<int32_t>(GetLastOsError()));
  return n;
}

}  // namespace

// The handle is created before the base takes it, so a failed create leaves nothing to close.
TWriteFileStream::TWriteFileStream(const String& AFileName, bool Overwrite, uint32_t WriteMode, uint16_t ShareMode)
    : TFileStream(AdoptHandle{}, AFileName, CreateForWriting(AFileName, Overwrite, WriteMode, ShareMode)) {}

int32_t TWriteFileStream::Write(const void* Buffer, int32_t Count) { return WriteOrRaise(FHandle, Buffer, Count); }

TZipStream::TZipStream(const String& AFileName, uint16_t AMode) : TFileStream(AFileName, AMode) {}

int32_t TZipStream::Write(const void* Buffer, int32_t Count) { return WriteOrRaise(FHandle, Buffer, Count); }

}  // namespace kv
