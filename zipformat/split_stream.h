// The files of an archive as one stream: the segment files of a split archive (.z01, .z02, ...)
// and the main file after them, or the main file alone. Opening a segment file, moving on from one
// file to the next and noting a missing one happen here; readers above see one seekable stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/stream.h"
#include "platform/text.h"

namespace kv {

// Segment n < LastSegment is the file SegmentFileName(archive, n), opened when it is read (for
// reading only, a regular file only, so that a FIFO cannot hold the run); segment LastSegment is
// the main file, whose stream the caller owns and keeps open. Only one segment file is open at a
// time. A position counts in the files joined in order: segment k starts at the sum of the sizes
// of the segments before it, where a file that cannot be opened counts as empty. Such a number is
// ambiguous where one file ends and the next begins: a seek keeps the file in hand when the
// position is inside it or at its end, and a place in a given file is taken with Place.
//
// A read stops at the end of the file in hand unless run-on is set: then it goes on at the start
// of the next file, as the data of a member that began in an earlier file do; after the main file
// that is the file numbered after it, which a complete set does not have. A segment file that is
// missing or cannot be opened ends the read; MissingSegment names the first one met since
// ForgetMissing (or SetLastSegment) and SegmentMissingMet tells that one was. Nothing else may move the main file's stream while this stream reads it.
class TSplitStream : public TStream {
 public:
  TSplitStream(const String& archiveName, TStream& mainFile);
  ~TSplitStream() override;

  // The main file's segment number (the number of segment files before it); 0 or less: an archive
  // of one file. Forgets the sizes measured, the position, the file in hand and a missing file.
  void SetLastSegment(int32_t segment);
  int32_t LastSegment() const { return FLast; }

  // Reads whole (up to count) through the files; ReadSome stops at the end of the file in hand.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t ReadSome(void* buffer, int32_t count) override;
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetRunOn(bool value) { FRunOn = value; }

  // Places the stream at the start of segment (the file opened), or of the next one. False when
  // its file is missing or cannot be opened.
  bool OpenSegment(int32_t segment);
  bool NextSegment();
  // The file in hand (after OpenSegment or NextSegment) and its size when it was opened. A caller
  // that reads it directly moves it; this stream places it again before its next read.
  TStream& File();
  int64_t FileSize() const { return FFileSize; }
  // Closes the segment file in hand; a later read opens it again.
  void Release();

  enum class TPlace { plInside, plBeyond, plMissing };
  // The position of offset in segment: plMissing when the segment's file is missing or cannot be
  // opened, plBeyond when offset is not inside the file (or the sizes overflow).
  TPlace Locate(int32_t segment, int64_t offset, int64_t& position);
  // Locate, and on plInside the stream stands at offset in that very file (offset 0 of a file is
  // the end of the one before in the joined view: this takes the later one).
  TPlace Place(int32_t segment, int64_t offset, int64_t& position);
  // The size of segment's file; false when it is missing or cannot be opened (nothing is noted).
  bool SegmentSize(int32_t segment, int64_t& size);
  // Where segment begins in the joined view; false only when the sizes overflow.
  bool SegmentStart(int32_t segment, int64_t& start);

  const String& MissingSegment() const { return FMissingSegment; }
  bool SegmentMissingMet() const { return FMissingMet; }
  void ForgetMissing() { FMissingMet = false; }

 private:
  struct TMeasured {
    int64_t Size = -1;  // -1: not measured yet
    bool Present = false;
  };
  TStream& Current() { return FSeg == FLast ? FMain : *FFile; }
  // Opens the file of the segment in hand unless it is open; false (noted) when it cannot be.
  bool OpenCurrent();
  void MoveTo(int32_t segment, int64_t offset);
  void NoteMissing(int32_t segment);
  const TMeasured& Measure(int32_t segment);
  int64_t MainSize();

  String FArchive;
  TStream& FMain;
  int32_t FLast = 0;
  std::vector<TMeasured> FSizes;  // per segment number from 0, filled on demand
  int64_t FMainSize = -1;
  // the position: segment and offset in its file
  int32_t FSeg = 0;
  int64_t FOff = 0;
  bool FOpen = false;                // the file of FSeg is open (for the main file: its size is known)
  std::unique_ptr<TStream> FFile;    // the segment file in hand
  int64_t FFileSize = 0;
  int64_t FFilePos = -1;             // where the file in hand stands (-1: not known)
  bool FRunOn = false;
  bool FMissingMet = false;
  String FMissingSegment;
};

}  // namespace kv
