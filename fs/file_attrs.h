// Windows file attributes on both systems. On POSIX: read-only is "no write permission bit";
// setting it clears every write bit, clearing it gives the owner the write bit back; a directory
// reads as 0x10, a symbolic link (not followed) as 0x400, a regular file as 0x20; other bits can be
// set without error and change nothing.
#pragma once

#include <cstdint>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv {

enum : uint32_t {
  kFileAttributeReadOnly = 0x1,
  kFileAttributeHidden = 0x2,
  kFileAttributeSystem = 0x4,
  kFileAttributeDirectory = 0x10,
  kFileAttributeArchive = 0x20,
  kFileAttributeReparsePoint = 0x400,
  kInvalidFileAttributes = 0xFFFFFFFFu,
};

// The attributes of FileName; kInvalidFileAttributes with the last error set when it cannot be
// read. FollowLink false looks at a symbolic link itself.
uint32_t FileGetAttr(const String& FileName, bool FollowLink = true);
// 0 on success, else the Windows error code (also left as the last error). FollowLink true gives a
// symbolic link's target the attributes.
uint32_t FileSetAttr(const String& FileName, uint32_t Attr, bool FollowLink = true);
// FileSetAttr on the extended-length form of FileName. False with the code as last error.
bool FileSetAttrXL(const String& FileName, uint32_t Attr, bool FollowLink);
// FileSetAttr on an open file (a handle that may write attributes), without going through any name.
uint32_t FileSetAttrH(THandle Handle, uint32_t Attr);

}  // namespace kv
