// What the POSIX metadata files share: the one mapping of mode bits onto Windows attributes and the
// Windows code of a failed path call. OS-free declarations, used only by *_posix.cpp files.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// A directory 0x10, a symbolic link 0x400, anything else 0x20; plus read-only 0x01 when no write
// permission bit is set (links excepted: their own bits mean nothing).
uint32_t AttributesFromMode(uint32_t mode, bool isLink);
// The mode that gives path the read-only state of attr: read-only clears every write bit, not
// read-only gives the owner the write bit back.
uint32_t ModeForAttributes(uint32_t mode, uint32_t attr);
// Sets the thread's last error from the errno of a call on path and returns it. ENOENT with a
// missing folder gives 3 (path not found), as Windows tells the two apart.
uint32_t SetPathError(int err, const std::string& path);

}  // namespace kv
