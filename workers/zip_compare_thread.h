// TZipCompareThread: finds out, on a thread of its own, whether the data of one archive member
// equal the content of a reference file. It decodes the member as the extraction worker does
// (CRC-32 or authentication code checked) into temporary storage (memory, or the file "gzip.tmp"
// when the member's stored size is above 1 MiB) and compares that with the reference.
//
// The reference stream belongs to the worker: one handed in is freed at the end of the run, like
// one the worker opens itself.
//
// Codes (ErrorCode = code | 0x4000): those of TZipReadThread for decoding, and 0x10E reference file
// missing, 0x102 reference file cannot be opened, 0x112 no reference at all, 0x115 sizes differ,
// 0x11E contents differ, 0x304 reading the decoded data failed.
#pragma once

#include <memory>

#include "workers/zip_read_thread.h"

namespace kv {

class TZipCompareThread : public TZipReadThread {
 public:
  // Reference by name: the worker opens it (read, shared) when it exists.
  TZipCompareThread(TStream& ZStream, const String& AFileName, TEncryption* AEncryption,
                    const TZipFileInfo& AZipInfo, bool ASuspend, bool ASpeedLimit, int32_t ABufSize,
                    TThreadPriority APriority, TFileProgressEvent AOnProgress);
  // Reference stream, taken over by the worker.
  TZipCompareThread(TStream& ZStream, std::unique_ptr<TStream> ARef, TEncryption* AEncryption,
                    const TZipFileInfo& AZipInfo, bool ASuspend, bool ASpeedLimit, int32_t ABufSize,
                    TThreadPriority APriority, TFileProgressEvent AOnProgress);
  // Reference stream, taken over; no decryptor; the worker reads the local header itself.
  TZipCompareThread(TStream& ZStream, std::unique_ptr<TStream> ARef, bool ASuspend, bool ASpeedLimit,
                    int32_t ABufSize, TThreadPriority APriority, TFileProgressEvent AOnProgress);

 protected:
  void Execute() override;
  int32_t CompareToDest();
  int32_t CompareMember(const TZipFileInfo& Info, TStream& Ref);
};

}  // namespace kv
