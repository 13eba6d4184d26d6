// A file's metadata as one record: name, size, attributes and its three times.
#pragma once

#include <cstdint>
#include <memory>

#include "fs/file_times.h"
#include "platform/text.h"

namespace kv {

// A stream over the file's content (a counted reference); nothing in the program fills it.
struct TFileStreamData {
  std::shared_ptr<void> FileStream;
  uint32_t BufferSize = 0;
};

struct TFileData {
  String FileName;  // the name part of the path the record was filled from
  String FullPath;  // not filled by GetFileData
  TFileStreamData StreamData;
  int64_t FileSize = 0;
  uint32_t FileAttr = 0x20;
  TFileTimestamps TimeStamps;
};

void ResetStreamData(TFileStreamData& S);
void ResetFileData(TFileData& Data);

// Fills Data from the directory entry of FileName, which is not followed when it is a symbolic
// link (a directory gives its own entry). False when nothing was found; Data is then reset apart
// from FileName. On POSIX the creation time is the birth time where the file system keeps one,
// else the change time.
bool GetFileData(const String& FileName, TFileData& Data);

}  // namespace kv
