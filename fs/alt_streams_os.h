// What the portable stream copy asks of each system (fs/alt_streams_*.cpp). Internal to fs/.
#pragma once

#include <cstdint>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv::detail {

// Whether two names may be treated as one file without opening them: equal without regard to
// case on Windows, equal as they stand on POSIX.
bool SameFileName(const String& a, const String& b);

// Called after source was opened and before dest is created or truncated: 0 when dest is free to
// be replaced. Windows: always 0 (the share modes refuse a second opener). POSIX, where nothing
// enforces sharing: 32 (sharing violation) when dest is the very file source is, so that a copy
// onto itself under another name cannot truncate its own source.
uint32_t CheckReplaceable(THandle sourceHandle, const String& dest);

}  // namespace kv::detail
