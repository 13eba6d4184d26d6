// Whether a file may be replaced while another one is open for reading.
#pragma once

#include <cstdint>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv {

// Called after a source was opened and before anything touches dest (its attributes included):
// 0 when dest is free to be replaced, 32 (sharing violation, as Windows reports it) when dest is
// the very file sourceHandle has open, under the same or another name (a hard link, a symbolic
// link to it), so that a copy onto itself changes nothing of its source. Files are told apart by
// identity: volume serial number and file index on Windows, device and inode on POSIX.
uint32_t CheckReplaceable(THandle sourceHandle, const String& dest);

}  // namespace kv
