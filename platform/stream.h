// Byte streams with 64-bit positions: the stream interface, handle and file streams, a memory
// stream, and a temporary file that deletes itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv {

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Bytes actually read, 0..count; 0 only at the end of the data. Advances the position.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // As Read, but a stream made of several files may stop at the end of the file in hand rather
  // than open the next one (a read-ahead asks for more than is wanted): fewer bytes than count
  // then do not mean the end; 0 still does.
  virtual int32_t ReadSome(void* buffer, int32_t count) { return Read(buffer, count); }
  // Bytes written; advances the position.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Reads up to count bytes at position, as Read does there. A stream over a file handle reads
  // there directly (FileReadAtH), so that readers with positions of their own can share the one
  // handle: its own position is then not kept. Any other stream seeks and reads.
  virtual int32_t ReadAt(int64_t position, void* buffer, int32_t count);
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Read or write exactly count bytes, else raise EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source (count 0: all of source from its start). Returns bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a handle the creator obtained itself. The base class does not close it.
class THandleStream : public TStream {
 public:
  explicit THandleStream(THandle handle) : FHandle(handle) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  THandle Handle() const { return FHandle; }

 protected:
  THandle FHandle;
};

// A stream over a named file, opened in one of the modes of platform/file_io.h and closed when
// released. Raises EFOpenError or EFCreateError (with the system's text) when it cannot.
class TFileStream : public THandleStream {
 public:
  TFileStream(const String& fileName, uint16_t mode);
  ~TFileStream() override;
  const String& FileName() const { return FFileName; }

 protected:
  // For derived streams that open the handle themselves; the stream takes ownership.
  struct AdoptHandle {};
  TFileStream(AdoptHandle, const String& fileName, THandle ownedHandle)
      : THandleStream(ownedHandle), FFileName(fileName) {}
  String FFileName;
};

class TMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;
  void Clear();
  const uint8_t* Memory() const { return FData.data(); }
  uint8_t* Memory() { return FData.data(); }
  std::vector<uint8_t>& Data() { return FData; }

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// A temporary file that belongs to one step: created new (see CreateTempFileH), used as a stream,
// gone when the object goes, on every way out (and when the process is killed).
class TTempFileStream : public THandleStream {
 public:
  // pathName: the temporary folder + the defined name ("encrypt.tmp", ...), see CreateTempFileH.
  // Raises EFCreateError when the file cannot be created.
  explicit TTempFileStream(const String& pathName);
  ~TTempFileStream() override;
  // The name the file was created under (on POSIX it no longer exists in the folder).
  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
};

}  // namespace kv
