/*
 * Copies named streams and plain file content between two files given by name. CopyNamedStreams
 * walks a search, takes the bare name out of each entry and hands it to the per-system
 * CopyNamedStream until an error or the end code stops it. CopyFileContent moves bytes through one
 * buffer. A search handle has one owner at a time, so a move empties the object it takes from.
 */
#include "fs/alt_streams.h"

#include <memory>
#include <new>
#include <vector>

#include "fs/alt_streams_os.h"
#include "fs/ext_file_stream.h"
#include "fs/same_file.h"
#include "platform/errors.h"

namespace kv {

TWin32FindStream::~TWin32FindStream() { FindCloseStream(*this); }

TWin32FindStream::TWin32FindStream(TWin32FindStream&& other) noexcept
    : FindHandle(other.FindHandle), Size(other.Size), Name(std::move(other.Name)) {
  // Without this, both destructors would close the same search.
  other.FindHandle = kNoHandle;
}

TWin32FindStream& TWin32FindStream::operator=(TWin32FindStream&& other) noexcept {
  // Self-assignment would otherwise close the search it should keep.
  if (this != &other) {
    FindCloseStream(*this);
    FindHandle = other.FindHandle;
    Size = other.Size;
    Name = std::move(other.Name);
    other.FindHandle = kNoHandle;
  }
  return *this;
}

namespace {

// ":name:$DATA" -> "name"; "::$DATA" -> ""; a name is cut at its first "$". Returns false when the
// entry has no "$" at all.
bool StreamNameOf(const String& entry, String& name) {
  const size_t dollar = entry.find(u'$');
  if (dollar == String::npos) return false;
  const String raw = entry.substr(0, dollar);
  if (!raw.empty() && raw.front() == u':' && raw.back() == u':') {
    // For ":ab:$DATA" raw is ":ab:" and the next colon is at 3, so two characters from index 1
    // give "ab". For "::" it is at 1 and the name is empty.
    const size_t next = raw.find(u':', 1);
    name = raw.substr(1, next == String::npos ? String::npos : next - 1);
  } else {
    name = raw;
  }
  return true;
}

}  // namespace

uint32_t CopyNamedStreams(const String& source, const String& dest) {
  TWin32FindStream find;
  uint32_t r = FindFirstStream(source, find);
  if (r != 0) return r;
  // The first entry is the unnamed data stream of a file, copied with the file's data already.
  for (;;) {
    r = FindNextStream(find);
    if (r != 0) break;
    String name;
    if (!StreamNameOf(find.Name, name) || name.empty()) continue;
    r = CopyNamedStream(source, dest, name);
    if (r != 0) break;
  }
  FindCloseStream(find);
  return r == kErrorHandleEof ? 0 : r;
}

uint32_t CopyFileContent(const String& source, const String& dest, uint32_t bufSize) {
  if (detail::SameFileName(source, dest)) return 0;
  // A block loop with an empty or negative block would never end.
  if (bufSize == 0 || bufSize > 0x7FFFFFFFu) return kErrorInvalidParameter;
  std::unique_ptr<TExtFileStream> src;
  std::unique_ptr<TExtFileStream> dst;
  try {
    src = std::make_unique<TExtFileStream>(source, fmOpenRead | fmShareDenyNone);
  } catch (const EExtFileStreamError& e) {
    return static_cast<uint32_t>(e.ErrorCode);
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
  // Runs before fmCreate truncates dest, so a refusal here leaves its content alone.
  if (const uint32_t busy = CheckReplaceable(src->Handle(), dest)) return busy;
  try {
    dst = std::make_unique<TExtFileStream>(dest, fmCreate);
  } catch (const EExtFileStreamError& e) {
    return static_cast<uint32_t>(e.ErrorCode);
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(bufSize);
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
  const int32_t block = static_cast<int32_t>(bufSize);
  int32_t r = 0;
  int32_t readCount = 0;
  // A block that is not full ends the loop: 600000 bytes at 262144 take reads of 262144, 262144
  // and 75712. An exact multiple needs one more read, which returns 0 bytes.
  do {
    r = src->Read(buffer.data(), block, readCount);
    if (r == 0) {
      int32_t writeCount = 0;
      r = dst->Write(buffer.data(), readCount, writeCount);
      if (r == 0 && writeCount < readCount) r = kErrorDiskFull;
    }
  } while (r == 0 && readCount == block);
  return static_cast<uint32_t>(r);
}

}  // namespace kv
