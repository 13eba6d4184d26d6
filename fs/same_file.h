// Whether a file may be replaced while another one is open for reading.
#pragma once

#include <cstdint>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv {

// Called after a source was opened and before dest is created or truncated: 0 when dest is free
// to be replaced. Windows: always 0, because the share modes refuse the second opener there.
// POSIX, where nothing enforces sharing: 32 (sharing violation, as Windows reports it) when dest
// is the very file sourceHandle has open, so that a copy onto itself under the same or another
// name cannot truncate its own source.
uint32_t CheckReplaceable(THandle sourceHandle, const String& dest);

}  // namespace kv
