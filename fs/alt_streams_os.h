// What the portable stream copy asks of each system (fs/alt_streams_*.cpp). Internal to fs/.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv::detail {

// Whether two names may be treated as one file without opening them: equal without regard to
// case on Windows, equal as they stand on POSIX.
bool SameFileName(const String& a, const String& b);

#ifndef _WIN32
// Gives the open file to the named streams of the open file from and no others ("user."
// attributes on POSIX). 0, or the error of the first attribute that cannot be read, removed or set.
uint32_t ReplaceNamedStreamsH(int from, int to);
#endif

}  // namespace kv::detail
