#include "zipformat/archive_files.h"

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

TArchiveFiles::TArchiveFiles(const String& archiveName, TStream& mainFile) : FArchive(archiveName), FMain(mainFile) {}

TArchiveFiles::~TArchiveFiles() = default;

void TArchiveFiles::SetLastSegment(int32_t segment) {
  const std::lock_guard<std::mutex> lock(FLock);
  FLast = segment;
  FSizes.clear();
  FMainSize = -1;
  FOpen.clear();
}

int64_t TArchiveFiles::MainSizeLocked() {
  if (FMainSize < 0) FMainSize = FMain.Size();
  return FMainSize;
}

int64_t TArchiveFiles::MainSize() {
  const std::lock_guard<std::mutex> lock(FLock);
  return MainSizeLocked();
}

size_t TArchiveFiles::Measured() {
  const std::lock_guard<std::mutex> lock(FLock);
  return FSizes.size();
}

TArchiveFiles::TMeasured TArchiveFiles::Measure(int32_t segment) {
  if (static_cast<size_t>(segment) >= FSizes.size()) FSizes.resize(static_cast<size_t>(segment) + 1);
  TMeasured& m = FSizes[static_cast<size_t>(segment)];
  if (m.Size >= 0) return m;
  if (segment == FLast) {
    m = {MainSizeLocked(), true};
    return m;
  }
  const auto open = std::find_if(FOpen.begin(), FOpen.end(), [&](const auto& f) { return f.first == segment; });
  if (open != FOpen.end()) {
    // a second open of a file that is open would fail on Windows
    m = {open->second->Size(), true};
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
  const std::lock_guard<std::mutex> lock(FLock);
  const TMeasured m = Measure(segment);
  size = m.Size;
  return m.Present;
}

bool TArchiveFiles::SegmentStart(int32_t segment, int64_t& start) {
  const std::lock_guard<std::mutex> lock(FLock);
  int64_t at = 0;
  for (int32_t n = 0; n < segment; ++n) {
    const int64_t size = Measure(n).Size;
    if (size < 0 || at > kMaxPosition - size) return false;
    at += size;
  }
  start = at;
  return true;
}

std::shared_ptr<TStream> TArchiveFiles::Open(int32_t segment) {
  for (const auto& f : FOpen) {
    if (f.first == segment) return f.second;
  }
  // room for this one: files no read holds are closed, the oldest first
  for (auto it = FOpen.begin(); FOpen.size() >= kOpenFiles && it != FOpen.end();) {
    it = it->second.use_count() == 1 ? FOpen.erase(it) : it + 1;
  }
  std::shared_ptr<TStream> file = OpenSegmentFile(FArchive, segment);
  if (!file) return nullptr;
  FOpen.emplace_back(segment, file);
  Measure(segment);
  return file;
}

TStream* TArchiveFiles::File(int32_t segment) {
  if (segment == FLast) return &FMain;
  if (segment < 0) return nullptr;
  const std::lock_guard<std::mutex> lock(FLock);
  return Open(segment).get();
}

int32_t TArchiveFiles::ReadAt(int32_t segment, int64_t offset, void* buffer, int32_t count) {
  if (segment == FLast) return FMain.ReadAt(offset, buffer, count);
  if (segment < 0) return -1;
  std::shared_ptr<TStream> file;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    file = Open(segment);
  }
  if (!file) return -1;
  return file->ReadAt(offset, buffer, count);
}

void TArchiveFiles::Release() {
  const std::lock_guard<std::mutex> lock(FLock);
  std::erase_if(FOpen, [](const auto& f) { return f.second.use_count() == 1; });
}

}  // namespace kv
