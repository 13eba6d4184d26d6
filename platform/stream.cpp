#include "platform/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/exceptions.h"

namespace kv {

// Measures by seeking to the end and back, so the position moves for a moment and is then
// restored.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError(u"Stream size cannot be changed"); }

int32_t TStream::ReadAt(int64_t position, void* buffer, int32_t count) {
  if (Seek(position, TSeekOrigin::soBeginning) != position) return 0;
  return Read(buffer, count);
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Read takes a 32-bit count, so a larger request goes in pieces of at most 1 GiB.
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 0x40000000));
    const int32_t n = Read(p, chunk);
    if (n != chunk) throw EReadError(u"Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 0x40000000));
    const int32_t n = Write(p, chunk);
    if (n != chunk) throw EWriteError(u"Stream write error");
    p += n;
    count -= n;
  }
}

// Works in pieces of about 1 MiB at most. If source ends before count is reached, ReadBuffer
// raises and the pieces already copied stay written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)) + 1);
  int64_t done = 0;
  while (done < count) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, static_cast<int64_t>(buffer.size())));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    done += n;
  }
  return done;
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
  const int32_t n = FileReadH(FHandle, buffer, count);
  return n < 0 ? 0 : n;
}

int32_t THandleStream::ReadAt(int64_t position, void* buffer, int32_t count) {
  const int32_t n = FileReadAtH(FHandle, buffer, count, position);
  return n < 0 ? 0 : n;
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  const int32_t n = FileWriteH(FHandle, buffer, count);
  return n < 0 ? 0 : n;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FileSeekH(FHandle, offset, static_cast<int>(origin));
}

void THandleStream::SetSize(int64_t newSize) {
  if (!FileTruncateH(FHandle, newSize)) throw EStreamError(u"Stream size cannot be changed");
  // Shrinking can leave the position beyond the new end; it is pulled back so that the next write
  // does not leave a gap.
  if (Position() > newSize) SetPosition(newSize);
}

TFileStream::TFileStream(const String& fileName, uint16_t mode) : THandleStream(kInvalidHandle), FFileName(fileName) {
  FHandle = FileOpenMode(fileName, mode);
  if (FHandle == kInvalidHandle) {
    // read the last error now: building the message may overwrite it
    const uint32_t err = GetLastOsError();
    // Throwing from the constructor skips this class's destructor, so no close is attempted on the
    // invalid handle.
    if (mode == fmCreate) throw EFCreateError(fileName, err);
    throw EFOpenError(fileName, err);
  }
}

TFileStream::~TFileStream() { FileCloseH(FHandle); }

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition >= Size()) return 0;
  const int64_t n = std::min<int64_t>(count, Size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  // When the position lies past the old end, resize fills the gap with zeros: one byte written at
  // 7 into 5 bytes gives size 8, with bytes 5 and 6 zero.
  if (end > Size()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPosition;
  if (origin == TSeekOrigin::soEnd) base = Size();
  const int64_t pos = base + offset;
  // A target before the start leaves the position unchanged; one past the end is accepted, and
  // Read then returns 0.
  if (pos >= 0) FPosition = pos;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  // Clearing alone would keep the capacity; this asks for the memory to be given back.
  FData.shrink_to_fit();
  FPosition = 0;
}

TTempFileStream::TTempFileStream(const String& pathName) : THandleStream(kInvalidHandle) {
  // FFileName receives the name actually used, which can differ from pathName.
  FHandle = CreateTempFileH(pathName, FFileName);
  if (FHandle == kInvalidHandle) throw EFCreateError(pathName, GetLastOsError());
}

// Closing is all: the file has no name any more (POSIX) or goes with its handle (Windows). A delete
// by name here could hit another file made under that name since.
TTempFileStream::~TTempFileStream() { FileCloseH(FHandle); }

}  // namespace kv
