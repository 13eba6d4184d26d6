// The archive's output files (see zip_output.h).
#include "pack/zip_output.h"

#include <algorithm>

#include "platform/errors.h"

namespace kv::zipw {

// A code of 0 means the system gave no reason, and the message then ends with the file name.
void FailWithCode(const std::string& what, const String& file, uint32_t code) {
  std::string text = what + " " + StringToUtf8(file);
  if (code != 0) text += ": " + StringToUtf8(SystemErrorText(static_cast<int32_t>(code)));
  throw ZipWriteError(text);
}

// Both conversions go through UTF-16, so names do not depend on the platform's narrow encoding.
String PathText(const std::filesystem::path& p) { return String(p.u16string()); }
std::filesystem::path TextPath(const String& s) { return std::filesystem::path(std::u16string(s)); }

DiskFiles::DiskFiles(DiskTarget target, uint64_t splitSize) : FTarget(std::move(target)), FSplit(splitSize) {
  // Outside the try block, as a failed Open has added no file to FFiles that would need removing.
  Open(0);
  if (FSplit > 0) {
    const uint8_t marker[4] = {0x50, 0x4b, 0x07, 0x08};
    try {
      Write(marker, 4);
    } catch (...) {
      Discard();  // no destructor runs for an object whose constructor fails
      throw;
    }
  }
}

DiskFiles::~DiskFiles() {
  if (!FFinished) Discard();
}

void DiskFiles::Discard() {
  // Closed first, because Windows does not delete a file that is held open without delete sharing.
  if (FHandle != kInvalidHandle) FileCloseH(FHandle);
  FHandle = kInvalidHandle;
  for (const auto& f : FFiles) DeleteFileW_(PathText(f));
  FFiles.clear();
}

void DiskFiles::Close() {
  if (FHandle == kInvalidHandle) return;
  const THandle h = FHandle;
  // Cleared before anything can throw, so that a later Discard does not close the handle twice.
  FHandle = kInvalidHandle;
  // read the error before closing: the close may overwrite it
  const uint32_t error = FTarget.sync && !FileFlushH(h) ? GetLastOsError() : 0;
  FileCloseH(h);
  if (error != 0) FailWithCode("cannot write", PathText(FFiles.back()), error);
}

void DiskFiles::Open(uint32_t disk) {
  Close();
  const std::filesystem::path file = FTarget.file(disk);
  FHandle = FileCreateW(PathText(file), kGenericRead | kGenericWrite, kFileShareRead,
                        FTarget.createNew ? kCreateNew : kCreateAlways, kFileAttributeNormal);
  if (FHandle == kInvalidHandle) FailWithCode("cannot create", PathText(file), GetLastOsError());
  // Recorded only once created: with createNew, a file that was there before is never on the list
  // Discard deletes.
  FFiles.push_back(file);
  FDisk = disk;
  FPos = 0;
}

void DiskFiles::Write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // The next segment is opened only when more bytes are waiting, so a set never ends in an empty
    // file. With FSplit 65536 and FPos 65530, 10 bytes go out as 6 here and 4 in the next segment.
    if (FSplit > 0 && FPos >= FSplit) Open(FDisk + 1);
    // The cap keeps the count within int32_t.
    size_t k = std::min<size_t>(n, 1u << 30);
    if (FSplit > 0) k = static_cast<size_t>(std::min<uint64_t>(k, FSplit - FPos));
    const int32_t written = FileWriteH(FHandle, p, static_cast<int32_t>(k));
    // Writing 0 bytes counts as a failure too, or the loop would never end.
    if (written <= 0) FailWithCode("cannot write", PathText(FFiles.back()), written < 0 ? GetLastOsError() : 0);
    FPos += static_cast<uint64_t>(written);
    p += written;
    n -= static_cast<size_t>(written);
  }
}

// Keeps the next n bytes in one segment by starting a new one if they do not fit: at 65500 of
// 65536, 50 bytes move on and 36 stay. A segment with nothing in it yet, apart from the 4-byte
// marker on disk 0, is kept.
void DiskFiles::EnsureRoom(uint64_t n) {
  const uint64_t start = FDisk == 0 && FSplit > 0 ? 4 : 0;
  if (FSplit > 0 && FPos > start && FPos + n > FSplit) Open(FDisk + 1);
}

void DiskFiles::Patch(uint32_t disk, uint64_t offset, const std::vector<uint8_t>& b) {
  const String name = PathText(FFiles.at(disk));
  const bool current = disk == FDisk;
  const THandle h = current ? FHandle : FileCreateW(name, kGenericWrite, kFileShareRead, kOpenExisting, 0);
  if (h == kInvalidHandle) FailWithCode("cannot open", name, GetLastOsError());
  uint32_t error = 0;
  if (FileSeekH(h, static_cast<int64_t>(offset), 0) < 0 ||
      FileWriteH(h, b.data(), static_cast<int32_t>(b.size())) != static_cast<int32_t>(b.size())) {
    error = GetLastOsError();
    // A short write may come without a system error and must still be reported.
    if (error == 0) error = kErrorWriteFault;
  }
  if (current) {
    // Back to the end of the data, where the next Write continues.
    if (error == 0 && FileSeekH(h, static_cast<int64_t>(FPos), 0) < 0) error = GetLastOsError();
  } else {
    FileCloseH(h);
  }
  if (error != 0) FailWithCode("cannot write", name, error);
}

std::vector<std::filesystem::path> DiskFiles::Finish() {
  Close();
  // Set after Close, so if the last flush fails the destructor still removes the files.
  FFinished = true;
  return FFiles;
}

}  // namespace kv::zipw
