#include "zipformat/write_streams.h"

#include <algorithm>
#include <cstring>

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

TZipStream::TZipStream(const String& AFileName, uint16_t AMode)
    : TFileStream(AFileName, AMode), FReadAhead((AMode & 3) == fmOpenRead) {}

bool TZipStream::SyncFilePosition() {
  if (FFilePos == FPos) return true;
  if (FileSeekH(FHandle, FPos, 0) < 0) {
    FFilePos = -1;
    return false;
  }
  FFilePos = FPos;
  return true;
}

int32_t TZipStream::Read(void* Buffer, int32_t Count) {
  if (!FReadAhead) return TFileStream::Read(Buffer, Count);
  if (Count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  // what the buffer holds of the wanted bytes
  if (FPos >= FBufStart && FPos < FBufStart + FBufLength) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FBufStart + FBufLength - FPos));
    std::memcpy(out, FBuffer.data() + (FPos - FBufStart), static_cast<size_t>(n));
    FPos += n;
    done = n;
  }
  if (done == Count) return done;
  if (!SyncFilePosition()) return done;
  if (Count - done >= kReadAhead) {
    // a large piece: straight into the caller's memory
    const int32_t n = FileReadH(FHandle, out + done, Count - done);
    if (n < 0) {
      FFilePos = -1;
      return done;
    }
    FPos += n;
    FFilePos = FPos;
    return done + n;
  }
  if (FBuffer.empty()) FBuffer.resize(kReadAhead);
  FBufLength = 0;
  FBufStart = FPos;
  const int32_t got = FileReadH(FHandle, FBuffer.data(), kReadAhead);
  if (got < 0) {
    FFilePos = -1;
    return done;
  }
  FBufLength = got;
  FFilePos = FPos + got;
  const int32_t n = std::min(got, Count - done);
  std::memcpy(out + done, FBuffer.data(), static_cast<size_t>(n));
  FPos += n;
  return done + n;
}

int32_t TZipStream::Write(const void* Buffer, int32_t Count) {
  if (!FReadAhead) return WriteOrRaise(FHandle, Buffer, Count);
  // not expected on a stream opened for reading; kept consistent all the same
  FBufLength = 0;
  if (!SyncFilePosition()) return 0;
  const int32_t n = WriteOrRaise(FHandle, Buffer, Count);
  FPos += n;
  FFilePos = FPos;
  return n;
}

int64_t TZipStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!FReadAhead) return TFileStream::Seek(Offset, Origin);
  if (Origin == TSeekOrigin::soEnd) {
    const int64_t r = TFileStream::Seek(Offset, Origin);
    if (r < 0) {
      FFilePos = -1;
      return r;
    }
    FPos = FFilePos = r;
    return r;
  }
  const int64_t target = Origin == TSeekOrigin::soBeginning ? Offset : FPos + Offset;
  // a position before the start fails as the system's seek fails, with its error
  if (target < 0) return FileSeekH(FHandle, -1, 0);
  FPos = target;
  return FPos;
}

void TZipStream::SetSize(int64_t NewSize) {
  FBufLength = 0;
  FFilePos = -1;
  TFileStream::SetSize(NewSize);
}

}  // namespace kv
