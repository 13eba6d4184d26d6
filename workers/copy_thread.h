// TCopyThread: the base of every worker that moves file data on a thread of its own (the plain
// file copy, the member extraction and comparison workers). It holds what they share: names, copy
// options, one block buffer, the streams of a run, the byte total and running CRC-32, the
// decryptor reference, the progress handler, the cancel flag and the result.
//
// Life of a worker: create it through MakeThread<T>(...) (it starts as soon as it is built unless
// ASuspend is true; then set properties and Start it); wait pumping until Done (WaitPumping), so
// that its synchronous progress calls can run; read ErrorCode and SysErrorMsg; release it. A
// worker never raises to its creator: every outcome is a code (0 = success), or-ed in ErrorCode
// with the family of its class (ErrorType: 0x1000 copy, 0x3000 unzip, 0x4000 member read and
// compare), and a text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "crypto/callbacks.h"
#include "fs/file_data.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "zipformat/results.h"

namespace kv {

class TEncryption;
struct TMemberMethod;

enum class TShellCopyMode : uint8_t { scmCopy, scmQuiet };

class TShellCopyModes {
 public:
  constexpr TShellCopyModes() = default;
  constexpr TShellCopyModes(std::initializer_list<TShellCopyMode> modes) {
    for (TShellCopyMode m : modes) FBits |= Bit(m);
  }
  constexpr bool Contains(TShellCopyMode m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TShellCopyModes&) const = default;

 private:
  static constexpr uint8_t Bit(TShellCopyMode m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t FBits = 0;
};

class TCopyThread : public TThread {
 public:
  // ABufSize: the block size of every loop (at least 1 is used).
  TCopyThread(const String& ASourceName, const String& ADestName, bool ASuspend, int32_t ABufSize,
              TThreadPriority APriority);
  // Waits for a running thread; clears the decryptor's progress handler (the decryptor stays).
  ~TCopyThread() override;

  // Options of the plain copy; set them before the run starts.
  bool CheckTime() const { return FCheckTime; }
  void SetCheckTime(bool Value) { FCheckTime = Value; }
  bool CopyAttr() const { return FCopyAttr; }
  void SetCopyAttr(bool Value) { FCopyAttr = Value; }
  bool CopyCreationTime() const { return FCopyCrTm; }
  void SetCopyCreationTime(bool Value) { FCopyCrTm = Value; }
  bool CopyPermissions() const { return FCopyAcl; }
  void SetCopyPermissions(bool Value) { FCopyAcl = Value; }
  bool CopyStorage() const { return FCopyStorage; }
  void SetCopyStorage(bool Value) { FCopyStorage = Value; }
  bool CopyAltStreams() const { return FCopyAltStreams; }
  void SetCopyAltStreams(bool Value) { FCopyAltStreams = Value; }
  bool CopyTimeStamp() const { return FCopyTimeStamp; }
  void SetCopyTimeStamp(bool Value) { FCopyTimeStamp = Value; }
  bool Overwrite() const { return FOverwrite; }
  void SetOverwrite(bool Value) { FOverwrite = Value; }
  bool ResetArchiveBit() const { return FResetArchive; }
  void SetResetArchiveBit(bool Value) { FResetArchive = Value; }
  TShellCopyModes ShellCopy() const { return FShellCopy; }
  void SetShellCopy(TShellCopyModes Value) { FShellCopy = Value; }
  // Creates destination files with write-through added to the sequential-scan hint.
  void SetNoWriteCache(bool Value);

  // The results; meaningful once Done is true (before that: 0 and empty). Done turns true only
  // when the run has recorded its result (FinishThread); Terminate does not end the run.
  bool Done() const { return FDone.load(std::memory_order_acquire); }
  int32_t ErrorCode() const { return Done() ? FError : 0; }
  int32_t ErrorType() const { return FErrFlag; }
  String SysErrorMsg() const { return Done() ? FSysErrMsg : String(); }
  // What the result means: the event whose code ErrorCode carries (zeNone for success), and why,
  // where the event alone does not say (which check of an encrypted member failed, ...). The
  // code is derived from the event (zipformat/results.h), never the other way round: events that
  // share a code stay apart.
  TZipEvent Event() const { return Done() ? FEvent : TZipEvent::zeNone; }
  TZipCause Cause() const { return Done() ? FCause : TZipCause::zcUnknown; }

  // The handler runs on the creator's thread (the worker waits for it); it also becomes the
  // decryptor's handler, which the decryptor calls on the worker's own thread.
  const TFileProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TFileProgressEvent Value);
  // A directory for temporary files, always ending in the delimiter. A name that is not an existing
  // directory gives the system's temporary directory.
  const String& TempDir() const { return fTmpDir; }
  void SetTempDir(const String& Value);

  // Asks the run to stop: it ends after the block in hand with code 0x80. Any thread, any time.
  virtual void CancelThread();
  // Frees the streams the worker owns (source first) and forgets the ones it was handed.
  void ReleaseStreams() noexcept;

  // A system error kept in FSysError: a code that already carries a facility (bits 16 to 26) as it
  // is, any other as a Win32 error (facility 7) in the high word.
  static constexpr uint32_t kFacilityMask = 0x07FF0000u;
  static constexpr int32_t kFacilityWin32 = 7;

  // A step's result: the code of the event (zipformat/results.h) before the family is or-ed in.
  static constexpr int32_t RunCode(TZipEvent Event) { return ZipCode(Event, TZipOperation::zoWorkerStep); }

 protected:
  // The file copy: FinishThread(ShellCopyFile()) with scmCopy, else FinishThread(PlainCopy()),
  // guarded like every run.
  void Execute() override;
  int PlainCopy();

  // Records the result and declares the run over: a recorded system error becomes the text
  // "System error: ...", a nonzero code is or-ed with the family, then Done turns true. The event
  // is the one the step that gave ACode recorded (Fail); a code no step recorded is read as its
  // event.
  virtual void FinishThread(int32_t ACode) noexcept;
  // A step's failure: records event and cause as the run's (the last one recorded is the one the
  // run ends with) and returns its code; zeNone records nothing and returns 0.
  int32_t Fail(TZipEvent AEvent, TZipCause ACause = TZipCause::zcUnknown) noexcept;
  // Reports one step on the creator's thread and waits for it; nothing without a handler. A
  // negative count announces the total of the step that follows.
  virtual void DoProgress(TFileAction AAction, bool ASpeedLimit, int64_t ACount);
  // Records a system error: 0 changes nothing (false); a code with bits in 0x07FF0000 is kept, any
  // other becomes 0x0007nnnn. True when recorded.
  bool SetSysError(uint32_t ACode);

  // Copies exactly ALength bytes from ASource's position (checksummed, counted); ADest null: the
  // data are only read. Codes: 0x104 short read or read error (also a failing progress handler),
  // 0x105 write error, 0x107 short write or disk full, 0x80 cancelled.
  int32_t CopyData(TStream& ASource, TStream* ADest, int64_t ALength, bool ASpeedLimit);
  // Inflates raw deflate data from ASource's position, reading at most ALength bytes (0: up to the
  // end of ASource), until the first short read. Codes as CopyData, 0x104 for damaged data, 0x10B
  // when the output would pass FOutputLimit (nothing of the block that passes it is written); an
  // exception of the progress handler or a write error other than the write streams' is raised.
  // Afterwards FInflated holds the bytes produced and FInflateEnded whether the deflate data
  // ended with their final block (not cut short).
  int32_t InflateData(TStream& ASource, TStream* ADest, int64_t ALength, bool ASpeedLimit);
  // ALength bytes of ASource decoded by the method's stage (InflateData for deflate), or copied
  // (CopyData) when the method has none; FInflated and FInflateEnded as after InflateData.
  int32_t PumpMethod(const TMemberMethod& AMethod, TStream& ASource, TStream* ADest, int64_t ALength, bool ASpeedLimit);
  // The block loop of InflateData over a decoding stage: blocks of the buffer's size until the
  // first short read, held to FOutputLimit, written behind the decoding for ALength (the bytes the
  // stage reads) from 4 MiB on.
  int32_t PumpDecoded(TStream& ADecoded, TStream* ADest, int64_t ALength, bool ASpeedLimit);
  // Compares the whole of ARef with AData block by block. Codes: 0x115 sizes differ (nothing read),
  // 0x11E contents differ, 0x104 reading ARef failed, 0x304 reading AData failed, 0x80 cancelled.
  int32_t CompareData(TStream& ARef, TStream& AData, bool ASpeedLimit);

  // Runs the body of a run so that nothing escapes the thread: an exception becomes
  // zeUnexpectedFailure with its message and releases the worker's streams; FinishThread always
  // follows.
  void RunAndFinish(const std::function<int32_t()>& Body) noexcept;
  // Temporary storage for one step: the file fTmpDir + Name when Size is above 1 MiB (a fresh file
  // that is deleted when released), else memory.
  std::unique_ptr<TStream> NewTempStorage(int64_t Size, const String& Name);

  TFileProgressEvent FOnProgress;
  bool FCheckTime = true;
  TShellCopyModes FShellCopy;
  uint32_t FSysError = 0;
  bool FEnableSpLimit = false;
  int32_t FError = 0;
  int32_t FErrFlag = kCopyFamily;
  TZipEvent FEvent = TZipEvent::zeNone;
  TZipCause FCause = TZipCause::zcUnknown;
  String FSysErrMsg;
  String SourceName;
  String DestName;  // empty when the run has no destination file
  String SourceNameXL;
  String DestNameXL;
  String fTmpDir;
  TFileData SourceFileData;
  // Block bytes are always read in before they are used: the buffer is not zero-filled first
  // (half a megabyte per member of an archive adds up over thousands of small ones).
  template <class T>
  struct TUninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = TUninitAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
  };
  std::vector<uint8_t, TUninitAllocator<uint8_t>> FBuffer;
  // The streams of a run. A stream the worker opened itself is held in FOwnedSource/FOwnedDest
  // as well and freed by the worker; one it was handed stays its creator's.
  TStream* sSource = nullptr;
  TStream* sDest = nullptr;
  std::unique_ptr<TStream> FOwnedSource;
  std::unique_ptr<TStream> FOwnedDest;
  uint32_t FWriteMode = kFileFlagSequentialScan;
  uint32_t FBufSize;
  std::atomic<bool> FUserBreak{false};
  std::atomic<bool> FDone{false};  // set by FinishThread after every result is written
  bool FCopyTimeStamp = true;
  bool FCopyAttr = true;
  bool FResetArchive = false;
  bool FCopyCrTm = false;
  bool FCopyStorage = false;
  bool FCopyAltStreams = false;
  bool FCopyAcl = false;
  bool FOverwrite = false;
  bool FVerify = false;
  uint32_t FCrc = 0;
  int64_t UTotal = 0;
  // The most bytes InflateData may produce, -1 for no limit: a member's declared size bounds the
  // work its data can cause.
  int64_t FOutputLimit = -1;
  int64_t FInflated = 0;
  bool FInflateEnded = false;
  TEncryption* FCrypting = nullptr;  // the creator's, never freed here
  TFileAction FAction = TFileAction::acNone;
  int64_t FCount = 0;

  // Members of the plain file copy that land with it are added below this line.
  // plain file copy
 public:
  // Whether the shell copy shows no progress: asked for with scmQuiet, or a source below 1 MiB.
  static bool ShellCopyIsQuiet(TShellCopyModes Modes, int64_t SourceSize);

 protected:
  // The shell's whole-file copy (IFileOperation from Vista on, SHFileOperationW before; the
  // kernel's copy on POSIX); the source's times are applied afterwards only with CopyCreationTime.
  // A cancel reaches the shell through its cancel check and ends the run with 0x80.
  int ShellCopyFile();
  // Fills SourceFileData from the file whose data are read: Name, or the target of the symbolic
  // link Name is. False when it is not found.
  bool GetSourceFileData(const String& Name);
  // The runs that open their own streams. They differ in two details: a failed reset of the
  // destination's attributes leaves its system error for the plain copy alone, and only the
  // standalone unzip turns any failure of the source's open (not just the open error) into 0x102.
  enum class TStreamsFor { PlainCopy, StandaloneUnzip };
  // Fills SourceFileData, opens sSource (read, others may read and write) and creates sDest. A
  // destination that is the source itself is refused (0x101) before anything touches it; an
  // existing one, with Overwrite, first gets the attribute 0x20 alone.
  int OpenCopyStreams(TStreamsFor Run);
  // FinishCopy with the timestamps and the low 16 attribute bits of SourceFileData.
  int FinishCopyFromSource(bool Storage, bool AltStreams, bool Acl);
  // Closes both streams, then while the code is 0: named streams (0x225), property sets (0x210),
  // the access-control list (0x213), the timestamps (0x20F), the attributes (0x206).
  int FinishCopy(bool Storage, bool AltStreams, bool Acl, TFileTimestamps Times, uint16_t Attr);
  // The property sets of SourceName written to DestName; FSysError keeps the failing HRESULT.
  int CopyStorageProps();

 private:
  void SyncProgress();
};

}  // namespace kv
