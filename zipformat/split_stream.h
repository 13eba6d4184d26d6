// The files of an archive as one stream: the segment files of a split archive (.z01, .z02, ...)
// and the main file after them, or the main file alone. Opening a segment file, moving on from one
// file to the next and noting a missing one happen here; readers above see one seekable stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/stream.h"
#include "platform/text.h"
#include "zipformat/archive_files.h"

namespace kv {

// The files are those of a TArchiveFiles (see there), which this stream owns or shares with other
// streams over the same archive: each stream has a position of its own and reads the files by
// position, so that none moves another. A position counts in the files joined in order: segment k starts at the sum of the sizes
// of the segments before it, where a file that cannot be opened counts as empty. Such a number is
// ambiguous where one file ends and the next begins: a seek keeps the file in hand when the
// position is inside it or at its end, and a place in a given file is taken with Place.
//
// A read stops at the end of the file in hand unless run-on is set: then it goes on at the start
// of the next file, as the data of a member that began in an earlier file do; after the main file
// that is the file numbered after it, which a complete set does not have. A segment file that is
// missing or cannot be opened ends the read; MissingSegment names the first one met since
// ForgetMissing (or SetLastSegment) and SegmentMissingMet tells that one was, for this stream alone.
class TSplitStream : public TStream {
 public:
  // A stream over files of its own.
  TSplitStream(const String& archiveName, TStream& mainFile);
  // A stream of its own over files another stream holds (they must outlive it), at the start of
  // the main file.
  explicit TSplitStream(TArchiveFiles& files);
  ~TSplitStream() override;

  // The main file's segment number (the number of segment files before it); 0 or less: an archive
  // of one file. Forgets the sizes measured, the position, the file in hand and a missing file.
  void SetLastSegment(int32_t segment);
  int32_t LastSegment() const { return FFiles.LastSegment(); }
  TArchiveFiles& Files() { return FFiles; }
  // The segment of the file in hand.
  int32_t Segment() const { return FSeg; }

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
  // The file in hand (after OpenSegment or NextSegment; an empty stream if it has gone) and its
  // size when it was opened. This stream reads by position: a caller may move the file.
  TStream& File();
  int64_t FileSize() const { return FFileSize; }
  // Closes the segment file in hand (of the files, whichever stream read it); a later read opens
  // it again.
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
  // Makes sure the file of the segment in hand is there and knows its size; false (noted) when it
  // cannot be opened.
  bool OpenCurrent();
  void MoveTo(int32_t segment, int64_t offset);
  void NoteMissing(int32_t segment);

  std::unique_ptr<TArchiveFiles> FOwnedFiles;
  TArchiveFiles& FFiles;
  // the position: segment and offset in its file
  int32_t FSeg = 0;
  int64_t FOff = 0;
  bool FOpen = false;  // the file of FSeg was found and FFileSize is its size
  int64_t FFileSize = 0;
  bool FRunOn = false;
  bool FMissingMet = false;
  String FMissingSegment;
  TMemoryStream FNoFile;
};

}  // namespace kv
