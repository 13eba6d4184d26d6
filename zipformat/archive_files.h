// The files of an archive: the segment files of a split archive (.z01, .z02, ...) and the main
// file after them, or the main file alone, each read through its one handle by position. Any
// number of readers with positions of their own (TSplitStream) read through one TArchiveFiles, on
// any threads at once: reads take no lock of their own (a file in use stays open while it is
// read), the sizes and the open segment files are kept under one lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/stream.h"
#include "platform/text.h"

namespace kv {

// Segment n < LastSegment is the file SegmentFileName(archive, n), opened when it is read (for
// reading without sharing, a regular file only, so that a FIFO cannot hold the run); segment
// LastSegment is the main file, whose stream the caller owns and keeps open. A segment file is
// opened once, whoever reads it (on Windows a second open would fail), and a few stay open; one
// that no read holds is closed when another is needed beyond them, or at Release. A file that
// cannot be opened counts as empty where positions are summed.
class TArchiveFiles {
 public:
  TArchiveFiles(const String& archiveName, TStream& mainFile);
  ~TArchiveFiles();
  TArchiveFiles(const TArchiveFiles&) = delete;
  TArchiveFiles& operator=(const TArchiveFiles&) = delete;

  const String& ArchiveName() const { return FArchive; }
  // The main file's segment number (the number of segment files before it); 0 or less: an archive
  // of one file. Forgets the sizes measured and closes the segment files. Not while others read.
  void SetLastSegment(int32_t segment);
  int32_t LastSegment() const { return FLast; }

  // The size of segment's file, measured once; false when it is missing or cannot be opened (a
  // look: no error is left behind).
  bool SegmentSize(int32_t segment, int64_t& size);
  // Where segment begins in the files joined; false only when the sizes overflow.
  bool SegmentStart(int32_t segment, int64_t& start);
  int64_t MainSize();
  // The number of segments measured so far (the search of a joined position stops after them).
  size_t Measured();

  // The file of segment, opened unless it is open; null when it is missing or cannot be opened
  // (the system's error is left). For a caller that reads it alone, until Release.
  TStream* File(int32_t segment);
  // Up to count bytes at offset in segment's file (0 at its end); -1 when the file is missing or
  // cannot be opened.
  int32_t ReadAt(int32_t segment, int64_t offset, void* buffer, int32_t count);
  // Closes the segment files no read holds; a later read opens them again.
  void Release();
  // How many segment files stay open while no read holds them.
  static constexpr size_t kOpenFiles = 4;

 private:
  struct TMeasured {
    int64_t Size = -1;  // -1: not measured yet
    bool Present = false;
  };
  // (FLock held)
  TMeasured Measure(int32_t segment);
  int64_t MainSizeLocked();
  std::shared_ptr<TStream> Open(int32_t segment);

  String FArchive;
  TStream& FMain;
  int32_t FLast = 0;
  std::mutex FLock;
  std::vector<TMeasured> FSizes;  // per segment number from 0, filled on demand
  int64_t FMainSize = -1;
  // the segment files open, by segment number (a read holds its file's pointer while it reads)
  std::vector<std::pair<int32_t, std::shared_ptr<TStream>>> FOpen;
};

}  // namespace kv
