/*
 * Puts a file record back to its defaults, letting go of its stream reference on the way.
 */
#include "fs/file_data.h"

namespace kv {

void ResetStreamData(TFileStreamData& S) {
  S.FileStream.reset();
  S.BufferSize = 0;
}

void ResetFileData(TFileData& Data) {
  Data.FileName.clear();
  Data.FullPath.clear();
  Data.FileSize = 0;
  Data.FileAttr = 0x20;
  ResetTimestamps(Data.TimeStamps);
  ResetStreamData(Data.StreamData);
}

}  // namespace kv
