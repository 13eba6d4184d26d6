// TZip, the base of the archive objects: the open main archive file, the member list, the
// encryption object made from the password, the stream of the archive's files (segment files of a
// split archive and the main file as one) with its read-ahead, progress and time-out events, worker
// priority and a temporary directory. Provides the decryption of encrypted member names and a
// stream copy on a worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/callbacks.h"
#include "crypto/encryption.h"
#include "platform/buffered_stream.h"
#include "platform/stream.h"
#include "platform/string_list.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "zipformat/records.h"
#include "zipformat/results.h"
#include "zipformat/split_stream.h"
#include "zipformat/write_streams.h"

namespace kv {

class TZip {
 public:
  // Opens ZipName (in its long-path form) as a TZipStream in file mode AMode; a failure raises the
  // platform's open error and creates nothing else. ABufSize <= 0 means 524288. A non-empty
  // password creates the encryption object (see InitEncryption).
  TZip(const String& ZipName, const RawByteString& Password, int32_t AKeyMode, int32_t ABufSize, int32_t AMode);
  // Derived classes free the headers of FileList before this runs.
  virtual ~TZip();
  TZip(const TZip&) = delete;
  TZip& operator=(const TZip&) = delete;

  // Replaces the encryption object: one exists exactly when Password is not empty.
  void InitEncryption(const RawByteString& Password, int32_t AKeyMode);
  // Copies SLength bytes from this archive's stream (at its position) to AZip's stream; the
  // result is dropped.
  void CopyToZip(TZip& AZip, int64_t SLength);

  const TFileProgressEvent& OnProgress() const { return FOnProgress; }
  // Also handed to the encryption object, so that decryption progress reaches the same handler.
  void SetOnProgress(TFileProgressEvent Value);
  const TTimeOutEvent& OnTimeout() const { return FOnTimeout; }
  void SetOnTimeout(TTimeOutEvent Value) { FOnTimeout = std::move(Value); }
  bool ErrorFlag() const { return FErrorFlag; }
  void SetErrorFlag(bool Value) { FErrorFlag = Value; }
  bool IsTemp() const { return FIsTemp; }
  void SetIsTemp(bool Value) { FIsTemp = Value; }
  TThreadPriority ThreadPriority() const { return FPriority; }
  void SetThreadPriority(TThreadPriority Value) { FPriority = Value; }
  bool IsEmpty() const { return FileList.Count() == 0; }
  int64_t FilePosition() const { return FStream->Position(); }
  void SetFilePosition(int64_t Value) { FStream->SetPosition(Value); }
  int32_t NumberOfSegments() const { return FNumSeg; }

  // The code of a missing or unopenable segment file.
  static constexpr int32_t kSegmentMissing = ZipCode(TZipEvent::zeSegmentMissing, TZipOperation::zoSegmentOpen);
  // The name of the segment file that was last found missing or could not be opened.
  const String& MissingSegment() const { return FSplit->MissingSegment(); }
  // After a directory read: the names of the segment files before the main file that are missing
  // or cannot be opened, in order (none for an archive of one file). Only the numbers a member's
  // 16-bit disk number can give are looked at, whatever a damaged count claims.
  std::vector<String> UnreadableSegments();

 protected:
  // An existing directory (with a delimiter appended) or, for anything else, the system's
  // temporary directory.
  void SetZipTempDir(const String& directory);
  // Decrypts an encrypted-name blob (a whole TEncryption stream; plaintext: 2-byte LE length L,
  // then L name bytes). True: name holds the decrypted bytes (cut short where the plaintext ends).
  // False (also for an empty name, which is not decrypted): name is unchanged. Needs FEncryption.
  bool DecryptName(const TByteBuffer& buffer, RawByteString& name);

  // Copies Length bytes from source's position to destination on a TCopyStreamThread, pumping
  // the calling thread's messages until it is done. Returns the copy's result without its family
  // (0 for success; zoStreamCopy in zipformat/results.h) and its text in SysErrMsg. Never raises for copy errors.
  int32_t CopyStream(TStream& source, TStream& destination, String& SysErrMsg, bool SpeedLimit, int64_t Length);

  int32_t FBufferSize;
  bool FIsTemp = false;
  bool FEncrypt = false;
  bool FEncNames = false;
  bool FErrorFlag = false;
  std::unique_ptr<TEncryption> FEncryption;
  TPKExtraEncField PkExtraCrypt;
  TFileProgressEvent FOnProgress;
  TTimeOutEvent FOnTimeout;
  std::unique_ptr<TZipStream> FStream;
  // The segment files and the main file as one stream (its last segment is set by the directory
  // read); its files are those every member's own stream reads (FSplit->Files()).
  std::unique_ptr<TSplitStream> FSplit;
  TThreadPriority FPriority = TThreadPriority::tpNormal;
  String fZipTmpDir;
  String FBaseDir;
  String ZName;
  int32_t FNumSeg = 1;
  int32_t FCurSeg = 0;
  TStringList FileList;  // name -> TPkHeader*, not sorted, duplicates kept; the derived class frees the headers
};

}  // namespace kv
