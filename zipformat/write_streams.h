// The file streams through which extracted files and archives are written: every failed write is
// raised with its Windows error code, so that a full disk (112) can be told from other failures.
#pragma once

#include <cstdint>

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
// EFOpenError/EFCreateError) whose writes fail as those of TWriteFileStream do. An archive that is
// read is read through a TBufferedStream, which reads ahead.
class TZipStream : public TFileStream {
 public:
  TZipStream(const String& AFileName, uint16_t AMode);
  int32_t Write(const void* Buffer, int32_t Count) override;
};

}  // namespace kv
