// The file streams through which extracted files and archives are written: every failed write is
// raised with its Windows error code, so that a full disk (112) can be told from other failures.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/exceptions.h"  // EWriteFileStreamError
#include "platform/stream.h"
#include "platform/text.h"

namespace kv {

// A write-only file stream created with explicit creation flags: CreateFileW(AFileName,
// GENERIC_WRITE, ShareMode, CREATE_ALWAYS when Overwrite else CREATE_NEW, WriteMode | 0x80).
// Callers pass the long-path form of the name. A file that cannot be created raises
// EWriteFileStreamError with the last error (80 for an existing file when Overwrite is false).
// Reading is not supported: the handle has no read access, so Read delivers 0 bytes.
class TWriteFileStream : public TFileStream {
 public:
  TWriteFileStream(const String& AFileName, bool Overwrite, uint32_t WriteMode, uint16_t ShareMode);
  // Raises EWriteFileStreamError when the system write fails; otherwise the bytes written, which
  // may be fewer than Count. Never returns -1.
  int32_t Write(const void* Buffer, int32_t Count) override;
};

// The file stream of the main archive file: a platform file stream (open errors are the platform's
// EFOpenError/EFCreateError) whose writes fail as those of TWriteFileStream do.
// Opened for reading only, it reads ahead: an archive is read in many small pieces (a directory
// entry, a local header, a salt, a small member's data) that mostly follow each other, and one
// system call per piece would cost more than the pieces. Reads of a buffer's size or more go
// straight to the file. The file must not change while the stream is open (the reader opens it
// without sharing write access).
class TZipStream : public TFileStream {
 public:
  TZipStream(const String& AFileName, uint16_t AMode);
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

 private:
  static constexpr int32_t kReadAhead = 64 * 1024;
  // Moves the file's own position to FPos when it stands elsewhere; false when it cannot.
  bool SyncFilePosition();
  bool FReadAhead;
  std::vector<uint8_t> FBuffer;  // file bytes [FBufStart, FBufStart + FBufLength)
  int64_t FBufStart = 0;
  int32_t FBufLength = 0;
  int64_t FPos = 0;       // the stream's position
  int64_t FFilePos = 0;   // the file's own position (-1: not known)
};

}  // namespace kv
