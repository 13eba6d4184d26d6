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
  // The number of bytes Read delivers in all, known before the first read; when SizeIsExact is
  // false only what the source announces (the data end where Read first delivers 0 bytes).
  virtual uint64_t Size() const = 0;
  virtual bool SizeIsExact() const { return true; }
  // Up to n bytes; fewer only at the end of the data. Throws ZipWriteError when the source fails.
  virtual size_t Read(uint8_t* p, size_t n) = 0;
};

// Bytes in memory; data must outlive the reader.
std::unique_ptr<EntryReader> MemoryReader(const std::vector<uint8_t>& data);

// A file's content, read through the system's calls to its end: the size the system reports is
// only announced (files in /proc report 0 and have content). A file whose size or times changed
// between its opening and the end of its data fails with its name (it changed while it was read).
// Throws ZipWriteError, with the system's reason, when it cannot be opened or read.
std::unique_ptr<EntryReader> FileReader(const String& fileName);

}  // namespace kv::zipw
