// The files of an archive: the segment files of a split archive (.z01, .z02, ...) and the main
// file after them, or the main file alone, each read through its one handle by position. Any
// number of readers with positions of their own (TSplitStream) read through one TArchiveFiles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/stream.h"
#include "platform/text.h"

namespace kv {

// Segment n < LastSegment is the file SegmentFileName(archive, n), opened when it is read (for
// reading without sharing, a regular file only, so that a FIFO cannot hold the run); segment
// LastSegment is the main file, whose stream the caller owns and keeps open. One segment file is
// open at a time: reading another closes it. A file that cannot be opened counts as empty where
// positions are summed.
class TArchiveFiles {
 public:
  TArchiveFiles(const String& archiveName, TStream& mainFile);
  ~TArchiveFiles();
  TArchiveFiles(const TArchiveFiles&) = delete;
  TArchiveFiles& operator=(const TArchiveFiles&) = delete;

  const String& ArchiveName() const { return FArchive; }
  // The main file's segment number (the number of segment files before it); 0 or less: an archive
  // of one file. Forgets the sizes measured and closes the segment file in hand.
  void SetLastSegment(int32_t segment);
  int32_t LastSegment() const { return FLast; }

  // The size of segment's file, measured once; false when it is missing or cannot be opened (a
  // look: no error is left behind).
  bool SegmentSize(int32_t segment, int64_t& size);
  // Where segment begins in the files joined; false only when the sizes overflow.
  bool SegmentStart(int32_t segment, int64_t& start);
  int64_t MainSize();
  // The number of segments measured so far (the search of a joined position stops after them).
  size_t Measured() const { return FSizes.size(); }

  // The file of segment, opened unless it is the one in hand; null when it is missing or cannot
  // be opened (the system's error is left).
  TStream* File(int32_t segment);
  // Up to count bytes at offset in segment's file (0 at its end); -1 when the file is missing or
  // cannot be opened.
  int32_t ReadAt(int32_t segment, int64_t offset, void* buffer, int32_t count);
  // Closes the segment file in hand; a later read opens it again.
  void Release();

 private:
  struct TMeasured {
    int64_t Size = -1;  // -1: not measured yet
    bool Present = false;
  };
  const TMeasured& Measure(int32_t segment);

  String FArchive;
  TStream& FMain;
  int32_t FLast = 0;
  std::vector<TMeasured> FSizes;  // per segment number from 0, filled on demand
  int64_t FMainSize = -1;
  int32_t FHeld = -1;              // the segment whose file is in hand, -1 for none
  std::unique_ptr<TStream> FFile;  // that file
};

}  // namespace kv
