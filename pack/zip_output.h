// The files a ZIP archive is written to: one file, or the segment files of a split set, each
// filled up to the segment size. Headers and end records never straddle two files (a new segment
// starts instead); member data do. Every file created is removed again unless the archive was
// finished, so a failed write leaves nothing behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv::zipw {

// Any failure while an archive is written; what() is UTF-8 and names the file and the system's
// reason where there is one.
class ZipWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<what> <file>: <system text>" as a ZipWriteError.
[[noreturn]] void FailWithCode(const std::string& what, const String& file, uint32_t code);

// A path as program text (UTF-16), and back.
String PathText(const std::filesystem::path& p);
std::filesystem::path TextPath(const String& s);

// Where the files of an archive go.
struct DiskTarget {
  // The file that receives disk n (0-based) while it is written; for one file, disk 0.
  std::function<std::filesystem::path(uint32_t disk)> file;
  // Create every file exclusively (staging names): fail rather than replace anything.
  bool createNew = false;
  // Flush every file to the disk before it is closed, so that a file that is complete is complete
  // on the disk too (and a late write error is reported).
  bool sync = false;
};

class DiskFiles {
 public:
  // splitSize 0: one file. Otherwise segments of splitSize bytes; the first starts with the
  // spanning marker. Throws ZipWriteError when the first file cannot be created.
  DiskFiles(DiskTarget target, uint64_t splitSize);
  ~DiskFiles();  // removes every file created unless Finish succeeded
  DiskFiles(const DiskFiles&) = delete;
  DiskFiles& operator=(const DiskFiles&) = delete;

  uint32_t Disk() const { return FDisk; }
  uint64_t Pos() const { return FPos; }

  void Write(const void* data, size_t n);
  void Write(const std::vector<uint8_t>& b) { Write(b.data(), b.size()); }
  // A record of n bytes that must stay within one file: starts the next segment when it would
  // not fit into this one.
  void EnsureRoom(uint64_t n);
  // Overwrites bytes written before (sizes and CRCs of a local header), on any disk.
  void Patch(uint32_t disk, uint64_t offset, const std::vector<uint8_t>& b);
  // Closes the last file; the files are kept from now on. Returns them in disk order.
  std::vector<std::filesystem::path> Finish();

 private:
  void Open(uint32_t disk);
  void Close();    // flushes first when the target asks for it
  void Discard();  // closes and removes every file created

  DiskTarget FTarget;
  uint64_t FSplit;
  std::vector<std::filesystem::path> FFiles;
  THandle FHandle = kInvalidHandle;
  uint32_t FDisk = 0;
  uint64_t FPos = 0;
  bool FFinished = false;
};

}  // namespace kv::zipw
