// What the portable stream copy asks of each system (fs/alt_streams_*.cpp). Internal to fs/.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv::detail {

// Whether two names may be treated as one file without opening them: equal without regard to
// case on Windows, equal as they stand on POSIX.
bool SameFileName(const String& a, const String& b);

}  // namespace kv::detail
