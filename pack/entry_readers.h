// Where a member's data come from when an archive is written: a reader delivers them once, from
// start to end, in pieces of any size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv::zipw {

class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // The number of bytes Read delivers in all, known before the first read.
  virtual uint64_t Size() const = 0;
  // Up to n bytes; fewer only at the end of the data. Throws ZipWriteError when the source fails.
  virtual size_t Read(uint8_t* p, size_t n) = 0;
};

// Bytes in memory; data must outlive the reader.
std::unique_ptr<EntryReader> MemoryReader(const std::vector<uint8_t>& data);

// A file's content, read through the system's calls. The size is taken when the file is opened;
// a file that ends sooner fails (it changed while it was read), one that grew gives its first
// Size() bytes. Throws ZipWriteError, with the system's reason, when it cannot be opened or read.
std::unique_ptr<EntryReader> FileReader(const String& fileName);

}  // namespace kv::zipw
