#include "zipformat/split_stream.h"

#include <algorithm>
#include <limits>

#include "fs/paths.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "zipformat/probe.h"

namespace kv {

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int64_t>::max();

// A segment file, opened for reading without sharing; like the main archive, only a regular file
// is read. Null when it is missing or cannot be opened.
std::unique_ptr<TStream> OpenSegmentFile(const String& archive, int32_t segment) {
  const String name = SegmentFileName(archive, segment);
  if (!FileExists(name)) return nullptr;
  try {
    return std::make_unique<TFileStream>(name, fmOpenRead | fmRegularFile);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

TSplitStream::TSplitStream(const String& archiveName, TStream& mainFile) : FArchive(archiveName), FMain(mainFile) {}

TSplitStream::~TSplitStream() = default;

void TSplitStream::SetLastSegment(int32_t segment) {
  FLast = segment;
  FSizes.clear();
  FMainSize = -1;
  FFile.reset();
  FOpen = false;
  FSeg = segment;
  FOff = 0;
  FFilePos = -1;
  FMissingMet = false;
}

int64_t TSplitStream::MainSize() {
  if (FMainSize < 0) FMainSize = FMain.Size();
  return FMainSize;
}

void TSplitStream::NoteMissing(int32_t segment) {
  // the first one met is the one to name: reads after it may go on looking elsewhere
  if (FMissingMet) return;
  FMissingSegment = SegmentFileName(FArchive, segment);
  FMissingMet = true;
}

const TSplitStream::TMeasured& TSplitStream::Measure(int32_t segment) {
  if (static_cast<size_t>(segment) >= FSizes.size()) FSizes.resize(static_cast<size_t>(segment) + 1);
  TMeasured& m = FSizes[static_cast<size_t>(segment)];
  if (m.Size >= 0) return m;
  if (segment == FLast) {
    m = {MainSize(), true};
  } else if (FOpen && FSeg == segment) {
    m = {FFileSize, true};
  } else {
    // only a look: a failed open here leaves no error behind
    const uint32_t saved = GetLastOsError();
    const std::unique_ptr<TStream> file = OpenSegmentFile(FArchive, segment);
    m = file ? TMeasured{file->Size(), true} : TMeasured{0, false};
    SetLastOsError(saved);
  }
  return m;
}

bool TSplitStream::SegmentStart(int32_t segment, int64_t& start) {
  int64_t at = 0;
  for (int32_t n = 0; n < segment; ++n) {
    const int64_t size = Measure(n).Size;
    if (size < 0 || at > kMaxPosition - size) return false;
    at += size;
  }
  start = at;
  return true;
}

TSplitStream::TPlace TSplitStream::Locate(int32_t segment, int64_t offset, int64_t& position) {
  int64_t size = 0;
  int64_t start = 0;
  if (segment == FLast && FLast <= 0) {
    size = MainSize();
  } else {
    if (segment < 0) return TPlace::plBeyond;
    const TMeasured m = Measure(segment);
    if (!m.Present) {
      NoteMissing(segment);
      return TPlace::plMissing;
    }
    size = m.Size;
    if (!SegmentStart(segment, start)) return TPlace::plBeyond;
  }
  if (offset < 0 || offset >= size || start > kMaxPosition - offset) return TPlace::plBeyond;
  position = start + offset;
  return TPlace::plInside;
}

TSplitStream::TPlace TSplitStream::Place(int32_t segment, int64_t offset, int64_t& position) {
  const TPlace place = Locate(segment, offset, position);
  if (place == TPlace::plInside) MoveTo(segment, offset);
  return place;
}

bool TSplitStream::SegmentSize(int32_t segment, int64_t& size) {
  if (segment < 0) return false;
  const TMeasured m = Measure(segment);
  size = m.Size;
  return m.Present;
}

void TSplitStream::MoveTo(int32_t segment, int64_t offset) {
  if (segment != FSeg) {
    FFile.reset();
    FOpen = false;
    FSeg = segment;
  }
  FOff = offset;
}

bool TSplitStream::OpenCurrent() {
  if (FOpen) return true;
  if (FSeg == FLast) {
    FFileSize = MainSize();
    FFilePos = -1;
  } else {
    FFile = FSeg >= 0 ? OpenSegmentFile(FArchive, FSeg) : nullptr;
    if (!FFile) {
      NoteMissing(FSeg);
      return false;
    }
    FFileSize = FFile->Size();
    FFilePos = -1;
  }
  FOpen = true;
  // measured now, unless it was before (a second open of the file in hand would fail on Windows)
  if (FSeg >= 0) Measure(FSeg);
  return true;
}

bool TSplitStream::OpenSegment(int32_t segment) {
  MoveTo(segment, 0);
  return OpenCurrent();
}

bool TSplitStream::NextSegment() {
  if (FSeg == std::numeric_limits<int32_t>::max()) return false;
  return OpenSegment(FSeg + 1);
}

TStream& TSplitStream::File() {
  FFilePos = -1;
  return Current();
}

void TSplitStream::Release() {
  if (FSeg != FLast) {
    FFile.reset();
    FOpen = false;
  }
  FFilePos = -1;
}

int32_t TSplitStream::ReadSome(void* buffer, int32_t count) {
  if (count <= 0 || !OpenCurrent()) return 0;
  while (FOff >= FFileSize) {
    // at the end of the file in hand: the data go on in the next file, when they run on
    if (FOff > FFileSize || !FRunOn || !NextSegment()) return 0;
  }
  TStream& file = Current();
  if (FFilePos != FOff) {
    if (file.Seek(FOff, TSeekOrigin::soBeginning) != FOff) {
      FFilePos = -1;
      return 0;
    }
    FFilePos = FOff;
  }
  const int32_t n = file.Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, FFileSize - FOff)));
  if (n <= 0) {
    FFilePos = -1;
    return 0;
  }
  FOff += n;
  FFilePos = FOff;
  return n;
}

int32_t TSplitStream::Read(void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int32_t n = ReadSome(out + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TSplitStream::Size() {
  if (FLast <= 0) return MainSize();
  int64_t start = 0;
  const int64_t main = MainSize();
  if (!SegmentStart(FLast, start) || main < 0 || start > kMaxPosition - main) return -1;
  return start + main;
}

int64_t TSplitStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) {
    if (!(FSeg == FLast && FLast <= 0) && !SegmentStart(FSeg, base)) return -1;
    base += FOff;
  } else if (origin == TSeekOrigin::soEnd) {
    base = Size();
    if (base < 0) return -1;
  }
  if ((offset > 0 && base > kMaxPosition - offset) || base + offset < 0) {
    SetLastOsError(kErrorNegativeSeek);
    return -1;
  }
  const int64_t target = base + offset;
  if (origin == TSeekOrigin::soCurrent && offset == 0) return target;
  if (FLast <= 0) {
    MoveTo(FLast, target);
    return target;
  }
  // Inside the file in hand or at its end, the position stays in it: a read that must not run on
  // ends there, rather than going on with the start of the next file.
  int64_t current = 0;
  if (FSeg >= 0 && FSeg <= FLast && SegmentStart(FSeg, current) && target >= current) {
    const TMeasured& m = Measure(FSeg);
    if (m.Present && target - current <= m.Size) {
      MoveTo(FSeg, target - current);
      return target;
    }
  }
  // the segment that holds the position: the first one whose end lies beyond it
  int64_t start = 0;
  for (int32_t k = 0;; ++k) {
    const int64_t size = Measure(k).Size;
    const bool last = k >= FLast && static_cast<size_t>(k) + 1 >= FSizes.size();
    if (last || size < 0 || target - start < size) {
      MoveTo(k, target - start);
      return target;
    }
    start += size;
  }
}

}  // namespace kv
