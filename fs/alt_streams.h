// Named data streams: enumeration of a file's data streams and the copy of every named stream of
// one file to the same stream names of another. On Windows these are NTFS streams found with
// FindFirstStreamW/FindNextStreamW (looked up in kernel32.dll once at start; absent before Vista).
// On POSIX stream N of a file is its extended attribute "user.N"; the enumeration reports the
// unnamed stream "::$DATA" first (not for a directory), then ":N:$DATA" with each attribute's size.
// All operations return a Windows error code (0 for success) and never raise.
#pragma once

#include <cstdint>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv {

// One enumeration. Move-only: it owns its search handle and closes it when it goes.
struct TWin32FindStream {
  static constexpr uintptr_t kNoHandle = static_cast<uintptr_t>(-1);

  uintptr_t FindHandle = kNoHandle;  // the stream search; kNoHandle when there is none
  int64_t Size = 0;                  // size of the stream last reported
  String Name;                       // ":name:$DATA" as the system reports it; "::$DATA" for the unnamed stream

  TWin32FindStream() = default;
  ~TWin32FindStream();
  TWin32FindStream(TWin32FindStream&& other) noexcept;
  TWin32FindStream& operator=(TWin32FindStream&& other) noexcept;
  TWin32FindStream(const TWin32FindStream&) = delete;
  TWin32FindStream& operator=(const TWin32FindStream&) = delete;
};

// Starts an enumeration (closing one that find may hold). 120 when the system has no stream
// functions; 38 when the file has no stream at all; else the error of the search. On failure
// find has no handle, Size 0 and an empty Name.
uint32_t FindFirstStream(const String& fileName, TWin32FindStream& find);
// The next stream; 38 after the last one. find is not changed on failure.
uint32_t FindNextStream(TWin32FindStream& find);
// Ends the enumeration now (also done by the destructor).
void FindCloseStream(TWin32FindStream& find);

// Copies every named stream of source to the stream of the same name of dest. The first entry the
// enumeration reports (the unnamed stream of a file, whose content is copied elsewhere) is passed
// over. A name is cut at its first "$"; a stream whose name is then empty is skipped. Stops at the
// first stream that cannot be copied and returns its error (streams copied before it stay). 0 when
// the list was copied to its end; the error of FindFirstStream unchanged (38 included) otherwise.
uint32_t CopyNamedStreams(const String& source, const String& dest);

// Copies one named stream: source's stream streamName to dest's stream of the same name.
// Windows: CopyFileContent(source + ":" + name, dest + ":" + name, 262144). POSIX: the attribute
// "user." + name, copied whole; a name with ":" in it is no stream name (123).
uint32_t CopyNamedStream(const String& source, const String& dest, const String& streamName);

// Removes every named stream of an open file (a handle that may write), as creating a file over
// an existing one does on Windows: there nothing is left to remove and the result is 0. POSIX:
// every "user." attribute goes. 0, or the error of the first one that cannot be removed.
uint32_t RemoveNamedStreamsH(THandle h);

// Copies the content of source into dest (created, or truncated), bufSize bytes at a time. When
// both names are the same (without regard to case on Windows, with regard to case on POSIX)
// nothing is done and the result is 0. Returns the error of a failed open, create, read or write,
// or 112 when dest took fewer bytes than it was given (dest may then hold part of the data).
uint32_t CopyFileContent(const String& source, const String& dest, uint32_t bufSize);

}  // namespace kv
