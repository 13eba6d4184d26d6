#include "zipformat/split_stream.h"

#include <algorithm>
#include <limits>

#include "platform/errors.h"
#include "zipformat/probe.h"

namespace kv {

namespace {
constexpr int64_t kMaxPosition = std::numeric_limits<int64_t>::max();
}  // namespace

TSplitStream::TSplitStream(const String& archiveName, TStream& mainFile)
    : FOwnedFiles(std::make_unique<TArchiveFiles>(archiveName, mainFile)), FFiles(*FOwnedFiles) {}

TSplitStream::TSplitStream(TArchiveFiles& files) : FFiles(files), FSeg(files.LastSegment()) {}

TSplitStream::~TSplitStream() = default;

void TSplitStream::SetLastSegment(int32_t segment) {
  FFiles.SetLastSegment(segment);
  FOpen = false;
  FSeg = segment;
  FOff = 0;
  FMissingMet = false;
}

void TSplitStream::NoteMissing(int32_t segment) {
  // the first one met is the one to name: reads after it may go on looking elsewhere
  if (FMissingMet) return;
  FMissingSegment = SegmentFileName(FFiles.ArchiveName(), segment);
  FMissingMet = true;
}

bool TSplitStream::SegmentStart(int32_t segment, int64_t& start) { return FFiles.SegmentStart(segment, start); }

bool TSplitStream::SegmentSize(int32_t segment, int64_t& size) { return FFiles.SegmentSize(segment, size); }

TSplitStream::TPlace TSplitStream::Locate(int32_t segment, int64_t offset, int64_t& position) {
  const int32_t last = FFiles.LastSegment();
  int64_t size = 0;
  int64_t start = 0;
  if (segment == last && last <= 0) {
    size = FFiles.MainSize();
  } else {
    if (segment < 0) return TPlace::plBeyond;
    if (!FFiles.SegmentSize(segment, size)) {
      NoteMissing(segment);
      return TPlace::plMissing;
    }
    if (!FFiles.SegmentStart(segment, start)) return TPlace::plBeyond;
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

void TSplitStream::MoveTo(int32_t segment, int64_t offset) {
  if (segment != FSeg) {
    FOpen = false;
    FSeg = segment;
  }
  FOff = offset;
}

bool TSplitStream::OpenCurrent() {
  if (FOpen) return true;
  if (FSeg == FFiles.LastSegment()) {
    FFileSize = FFiles.MainSize();
  } else {
    TStream* file = FFiles.File(FSeg);
    if (!file) {
      NoteMissing(FSeg);
      return false;
    }
    // the size it was measured with: a position counts in those
    if (!FFiles.SegmentSize(FSeg, FFileSize)) FFileSize = file->Size();
  }
  FOpen = true;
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
  TStream* file = FFiles.File(FSeg);
  return file ? *file : FNoFile;
}

void TSplitStream::Release() {
  // the segment file in hand, whichever stream read it last: a stream that reads on opens it again
  FFiles.Release();
  if (FSeg != FFiles.LastSegment()) FOpen = false;
}

int32_t TSplitStream::ReadSome(void* buffer, int32_t count) {
  if (count <= 0 || !OpenCurrent()) return 0;
  while (FOff >= FFileSize) {
    // at the end of the file in hand: the data go on in the next file, when they run on
    if (FOff > FFileSize || !FRunOn || !NextSegment()) return 0;
  }
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(count, FFileSize - FOff));
  const int32_t n = FFiles.ReadAt(FSeg, FOff, buffer, want);
  if (n < 0) {
    NoteMissing(FSeg);
    FOpen = false;
    return 0;
  }
  if (n == 0) return 0;
  FOff += n;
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
  const int32_t last = FFiles.LastSegment();
  if (last <= 0) return FFiles.MainSize();
  int64_t start = 0;
  const int64_t main = FFiles.MainSize();
  if (!FFiles.SegmentStart(last, start) || main < 0 || start > kMaxPosition - main) return -1;
  return start + main;
}

int64_t TSplitStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int32_t last = FFiles.LastSegment();
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) {
    if (!(FSeg == last && last <= 0) && !FFiles.SegmentStart(FSeg, base)) return -1;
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
  if (last <= 0) {
    MoveTo(last, target);
    return target;
  }
  // Inside the file in hand or at its end, the position stays in it: a read that must not run on
  // ends there, rather than going on with the start of the next file.
  int64_t current = 0;
  int64_t size = 0;
  if (FSeg >= 0 && FSeg <= last && FFiles.SegmentStart(FSeg, current) && target >= current &&
      FFiles.SegmentSize(FSeg, size) && target - current <= size) {
    MoveTo(FSeg, target - current);
    return target;
  }
  // the segment that holds the position: the first one whose end lies beyond it
  int64_t start = 0;
  for (int32_t k = 0;; ++k) {
    FFiles.SegmentSize(k, size);
    const bool lastOne = k >= last && static_cast<size_t>(k) + 1 >= FFiles.Measured();
    if (lastOne || size < 0 || target - start < size) {
      MoveTo(k, target - start);
      return target;
    }
    start += size;
  }
}

}  // namespace kv
