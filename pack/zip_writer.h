// A ZIP writer: stored and deflated members, WinZip AES members (AE-1/AE-2, key modes 1-3)
// through the project's own TEncryption and salt generator, encrypted names (flag bit 8, the
// readable name in an encrypted 0x9909 field of the central directory, a dummy name in the plain
// name fields), UTF-8 names (flag bit 11), MS-DOS times and attributes, data descriptors, ZIP64
// records wherever sizes, offsets or counts need them (or everywhere when asked), comments and
// split sets (.z01, .z02, ..., .zip). Member data are streamed from readers, so members of any
// size are written in bounded memory, by the writer alone or prepared ahead on other threads.
//
// kavrek-pack writes its archives with it; the test writer (tools/mkzip) also writes deliberate
// faults through WriterHooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/entry_readers.h"
#include "pack/zip_output.h"

namespace kv::zipw {

struct Entry {
  std::string name;  // stored name bytes (the readable name when names are encrypted)
  // Opens the member's data; called once, when the member is written or, with jobs > 1, on a
  // worker thread ahead of that.
  std::function<std::unique_ptr<EntryReader>()> open;
  // Called on the writer's thread when the member's turn comes, before its data are taken
  // (may be empty).
  std::function<void()> announce;
  // The data's size as far as it is known before they are opened; UINT64_MAX: not known.
  uint64_t sizeHint = UINT64_MAX;

  int method = -1;            // 0 stored, 8 deflate; -1: the archive's
  int encrypt = -1;           // 1 AES, 0 plain; -1: the archive's (AES when a password is set)
  int aesVersion = -1;        // 1 AE-1, 2 AE-2; -1: the archive's
  uint32_t dosTime = 0;       // MS-DOS time (low half) and date (high half); 0: the archive's
  uint32_t attributes = 0x20; // external attributes (low 16 bits: Windows attribute bits)
  bool utf8 = false;          // flag bit 11
  bool descriptor = false;    // flag bit 3 (or the archive's)
  uint8_t zip64Fields = 0;    // ZIP64 values written even when small: 1 uncompressed, 2 compressed,
                              // 4 offset (central); local: 1|2
  std::string comment;        // entry comment
  std::string dummyName;      // name field when names are encrypted; empty: "%08u" of index + 1
};

struct WriterOptions {
  std::string password;        // bytes (ANSI code page); non-empty: AES members unless encryptData is false
  int keyMode = 3;             // 1, 2, 3: AES-128/192/256 (data and names)
  int aesVersion = 2;          // 1 AE-1 (keeps the CRC), 2 AE-2 (CRC 0)
  bool encryptData = true;
  bool encryptNames = false;   // flag bit 8, dummy names, 0x9909 fields in the central directory
  int method = 0;              // 0 stored, 8 deflate
  int level = 6;               // deflate level
  // With deflate: a member whose deflated form is not smaller (judged by its first
  // kMethodSample bytes, member_encoder.h) is stored instead.
  bool storeUnshrunk = false;
  bool descriptors = false;    // data descriptors for every member
  bool zip64 = false;          // ZIP64 fields in every member and the ZIP64 end records
  uint64_t splitSize = 0;      // > 0: a split set with segments of this size
  std::string comment;         // archive comment (after the end record)
  uint32_t dosTime = 0x58B16456;  // for members without their own: 2024-05-17 12:34:44
  // Threads that read, deflate and encrypt members, the writer's own counted: with more than one,
  // members are prepared ahead on the others (member_pool.h) and still written in order. Hooks
  // need the writer alone.
  int jobs = 1;
};

// Where things went: the files written (in disk order; the last holds the end records) and,
// per file, the offsets at which its structures start (for truncation tests).
struct Layout {
  std::vector<std::filesystem::path> files;
  uint32_t centralDisk = 0;
  uint64_t centralOffset = 0;
  uint64_t centralSize = 0;
  bool zip64End = false;
  struct Entry {
    uint32_t disk;
    uint64_t localOffset;
    uint32_t crc;
    uint64_t csize;
    uint64_t usize;
    uint32_t centralDisk;
    uint64_t centralOffset;
  };
  std::vector<Entry> entries;
  // (disk, offset) of every record start, data start and end of file.
  std::vector<std::pair<uint32_t, uint64_t>> boundaries;
};

// Points at which a caller may change what is written (the test writer's faults). Every hook
// may change the bytes it is given; the defaults leave them alone.
class WriterHooks {
 public:
  virtual ~WriterHooks() = default;
  // The name field of member index in both its headers (the dummy name when names are encrypted).
  virtual void NameField(size_t index, std::string& field) {}
  // Encrypted data of member index as they leave the cipher, in pieces; last: the authentication code.
  virtual void Ciphertext(size_t index, uint8_t* p, size_t n, bool authCode) {}
  // The 0x9909 payload of member index: an encrypted stream whose header has headerSize bytes.
  virtual void NameBlob(size_t index, std::vector<uint8_t>& blob, size_t headerSize) {}
  // The extra area of member index's central header, before the header is built around it.
  virtual void CentralExtra(size_t index, std::vector<uint8_t>& extra) {}
  // The whole central header of member index.
  virtual void CentralHeader(size_t index, std::vector<uint8_t>& header) {}
  // The entry count the end records give (total and on the last disk); false: the real count.
  virtual bool EndEntryCount(uint64_t& count) { return false; }
  // The ZIP64 end locator.
  virtual void Zip64Locator(std::vector<uint8_t>& locator) {}
};

// Writes the archive to target. Throws ZipWriteError on any failure, after removing every file
// it created.
Layout WriteZip(const DiskTarget& target, const WriterOptions& options, const std::vector<Entry>& entries,
                WriterHooks* hooks = nullptr);

// The segment n (0-based) of a split set whose main file is main: its extension replaced by
// .z01, .z02, ...
std::filesystem::path SegmentPath(const std::filesystem::path& main, uint32_t n);

}  // namespace kv::zipw
