#include "zipformat/archive_files.h"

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

TArchiveFiles::TArchiveFiles(const String& archiveName, TStream& mainFile) : FArchive(archiveName), FMain(mainFile) {}

TArchiveFiles::~TArchiveFiles() = default;

void TArchiveFiles::SetLastSegment(int32_t segment) {
  FLast = segment;
  FSizes.clear();
  FMainSize = -1;
  Release();
}

int64_t TArchiveFiles::MainSize() {
  if (FMainSize < 0) FMainSize = FMain.Size();
  return FMainSize;
}

const TArchiveFiles::TMeasured& TArchiveFiles::Measure(int32_t segment) {
  if (static_cast<size_t>(segment) >= FSizes.size()) FSizes.resize(static_cast<size_t>(segment) + 1);
  TMeasured& m = FSizes[static_cast<size_t>(segment)];
  if (m.Size >= 0) return m;
  if (segment == FLast) {
    m = {MainSize(), true};
  } else if (FHeld == segment) {
    // a second open of the file in hand would fail on Windows
    m = {FFile->Size(), true};
  } else {
    // only a look: a failed open here leaves no error behind
    const uint32_t saved = GetLastOsError();
    const std::unique_ptr<TStream> file = OpenSegmentFile(FArchive, segment);
    m = file ? TMeasured{file->Size(), true} : TMeasured{0, false};
    SetLastOsError(saved);
  }
  return m;
}

bool TArchiveFiles::SegmentSize(int32_t segment, int64_t& size) {
  if (segment < 0) return false;
  const TMeasured& m = Measure(segment);
  size = m.Size;
  return m.Present;
}

bool TArchiveFiles::SegmentStart(int32_t segment, int64_t& start) {
  int64_t at = 0;
  for (int32_t n = 0; n < segment; ++n) {
    const int64_t size = Measure(n).Size;
    if (size < 0 || at > kMaxPosition - size) return false;
    at += size;
  }
  start = at;
  return true;
}

TStream* TArchiveFiles::File(int32_t segment) {
  if (segment == FLast) return &FMain;
  if (segment < 0) return nullptr;
  if (FHeld != segment) {
    Release();
    FFile = OpenSegmentFile(FArchive, segment);
    if (!FFile) return nullptr;
    FHeld = segment;
    Measure(segment);
  }
  return FFile.get();
}

int32_t TArchiveFiles::ReadAt(int32_t segment, int64_t offset, void* buffer, int32_t count) {
  TStream* file = File(segment);
  if (!file) return -1;
  return file->ReadAt(offset, buffer, count);
}

void TArchiveFiles::Release() {
  FFile.reset();
  FHeld = -1;
}

}  // namespace kv
