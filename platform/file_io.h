// Raw file handles with CreateFileW semantics on both systems. Every failing call returns the
// invalid value (or false/-1) and sets the thread's last error (platform/errors.h).
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv {

using THandle = intptr_t;
inline constexpr THandle kInvalidHandle = -1;

// CreateFileW access, share, disposition and flag values (Windows numbers).
enum : uint32_t {
  kGenericRead = 0x80000000u,
  kGenericWrite = 0x40000000u,
  kFileShareRead = 0x1,
  kFileShareWrite = 0x2,
  kFileShareDelete = 0x4,
  kCreateNew = 1,
  kCreateAlways = 2,
  kOpenExisting = 3,
  kOpenAlways = 4,
  kTruncateExisting = 5,
  kFileAttributeNormal = 0x80,
  kFileFlagWriteThrough = 0x80000000u,
  kFileFlagSequentialScan = 0x08000000u,
  kFileFlagBackupSemantics = 0x02000000u,
  kFileFlagOpenReparsePoint = 0x00200000u,
};

// CreateFileW(name, access, share, nullptr, disposition, flags, nullptr). On POSIX the share mode
// is not enforced (advisory only) and the flags map onto O_SYNC / O_NOFOLLOW where they have a
// meaning; a directory is refused with kErrorAccessDenied unless backup semantics are asked for.
THandle FileCreateW(const String& name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags);

// The file-stream modes of the run-time: low nibble access (0 read, 1 write, 2 read/write),
// next nibble sharing (0x00 compatible, 0x10 exclusive, 0x20 deny write, 0x30 deny read,
// 0x40 deny none); 0xFF00 creates or truncates.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
  // With a read mode: only a regular file opens (on Windows a disk file). A FIFO, a device or a
  // folder is refused with 5 (access denied), and never waited for: a FIFO without a writer is
  // opened without blocking on POSIX, looked at, and closed.
  fmRegularFile = 0x0100,
};
THandle FileOpenMode(const String& name, uint16_t mode);

// Whether name (links followed) is there and is neither a regular file nor a folder: a pipe, a
// device, a socket (on Windows anything but a disk file): what fmRegularFile refuses as such.
// Looked at without reading (POSIX: stat; Windows: opened with no access and its type asked).
bool IsSpecialFile(const String& name);

// A call of these that a signal interrupts while an interrupt request is recorded (platform/
// interrupt.h) ends with 995 (operation aborted) instead of being tried again.
int32_t FileReadH(THandle h, void* buffer, int32_t count);         // bytes read, -1 on failure
// Reads up to count bytes at offset, whatever the handle's position (POSIX: pread, which leaves
// it; Windows: ReadFile with the offset in an OVERLAPPED, which moves it behind the bytes read), so
// that readers of one handle need not share its position. Bytes read (0 at or past the end), -1
// on failure.
int32_t FileReadAtH(THandle h, void* buffer, int32_t count, int64_t offset);
int32_t FileWriteH(THandle h, const void* buffer, int32_t count);  // bytes written, -1 on failure
int64_t FileSeekH(THandle h, int64_t offset, int origin);          // new position, -1 on failure
bool FileTruncateH(THandle h, int64_t size);                       // sets the size, keeps position
int64_t FileSizeH(THandle h);                                      // -1 on failure
bool FileFlushH(THandle h);
void FileCloseH(THandle h);

// What changes when an open file's content changes: its size and the times of its last write and
// last change (POSIX: st_mtim and st_ctim; Windows: LastWriteTime and ChangeTime).
struct TFileVersion {
  int64_t Size = 0;
  int64_t WriteTime = 0;   // nanoseconds (POSIX) or 100-nanosecond units (Windows)
  int64_t ChangeTime = 0;  // likewise
  friend bool operator==(const TFileVersion&, const TFileVersion&) = default;
};
// false with the last error set on failure.
bool FileVersionH(THandle h, TFileVersion& version);

// Deletes a file (not a directory); false with the last error set on failure.
bool DeleteFileW_(const String& name);

// Gives a file a new name on the same volume (MoveFileExW without copying). replaceExisting false:
// a file already at newName is left alone and the move fails with 183 (ERROR_ALREADY_EXISTS),
// decided by the system in the same step as the move. false with the last error set on failure.
bool MoveFileW_(const String& oldName, const String& newName, bool replaceExisting);

// Creates a new temporary file for this process alone and returns its handle (read/write). The file
// disappears with its handle, also when the process is killed, so the caller only closes it.
// Windows: pathName itself (the defined name in the temporary folder, already in its long form),
// created or truncated, not shared, opened with FILE_FLAG_DELETE_ON_CLOSE. POSIX, where the
// temporary folder is shared by all users: a new file pathName + ".XXXXXXXX" made exclusively
// (O_EXCL, O_NOFOLLOW, mode 0600), so that no other process or user can have prepared it, and
// unlinked at once: it has no name in the folder while it is used. actualName receives the name it
// was created under (for messages; the file cannot be opened by it).
THandle CreateTempFileH(const String& pathName, String& actualName);

}  // namespace kv
