// TZipReadThread: moves the data of one archive member from a stream positioned inside the archive
// to a destination, on a thread of its own: re-reads the local header when asked, decrypts, inflates
// or copies, checks the CRC-32 and writes. The archive reader creates one per member and waits for it.
//
// The source stream (the caller's) must stand at the member's first stored byte (forms with a
// TZipFileInfo) or at its local header (form without). When the run is over it stands just behind
// the member's stored data. An encrypted member is decrypted in its own key mode (TZipFileInfo::
// KeyMode); the decryptor's stays as it is. Neither the source, a destination stream nor the
// decryptor may be touched until Done. The archive reader hands it the member's chain as well
// (SetMemberChain), which then reads the source.
//
// Codes (ErrorCode = code | 0x4000): 0x101 destination file cannot be created, 0x104 local header
// missing, read error, damaged deflate data or CRC mismatch, 0x105 write error, 0x106 attributes of
// an existing destination file cannot be reset, 0x107 short write or disk full, 0x10B no decryptor,
// wrong password or damaged encrypted data, 0x112 no destination at all, 0x80 cancelled.
#pragma once

#include <cstdint>

#include "workers/unzip_thread.h"
#include "zipformat/probe.h"

namespace kv {

class TZipReadThread : public TUnZipThread {
 public:
  // Destination by name: the worker creates the file (replacing an existing one) and closes it
  // before its run ends.
  TZipReadThread(TStream& ZStream, const String& AFileName, TEncryption* AEncryption, const TZipFileInfo& AZipInfo,
                 bool ASuspend, bool ASpeedLimit, int32_t ABufSize, TThreadPriority APriority,
                 TFileProgressEvent AOnProgress);
  // Destination stream (the caller's, left open).
  TZipReadThread(TStream& ZStream, TStream* ADest, TEncryption* AEncryption, const TZipFileInfo& AZipInfo,
                 bool ASuspend, bool ASpeedLimit, int32_t ABufSize, TThreadPriority APriority,
                 TFileProgressEvent AOnProgress);
  // Destination stream, no decryptor; the worker reads the local header at ZStream's position.
  TZipReadThread(TStream& ZStream, TStream* ADest, bool ASuspend, bool ASpeedLimit, int32_t ABufSize,
                 TThreadPriority APriority, TFileProgressEvent AOnProgress);

 protected:
  void Execute() override;
  int32_t ExtractToDest();

 private:
  // The body the three public forms share: AZipInfo null means the local header is read at
  // ZStream's position when the run starts.
  TZipReadThread(TStream& ZStream, const String& AFileName, TStream* ADest, TEncryption* AEncryption,
                 const TZipFileInfo* AZipInfo, bool ASuspend, bool ASpeedLimit, int32_t ABufSize,
                 TThreadPriority APriority, TFileProgressEvent AOnProgress);

 protected:

  TZipFileInfo FZipInfo;
  bool RdLocalHeader = false;
  bool FSpeedLimit = false;  // recorded only: every report's flag is fixed by its step
};

}  // namespace kv
