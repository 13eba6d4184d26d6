// The unpacking run: reads the archive directory, asks for confirmation and extracts every
// encrypted member into the destination directory.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv {

void RunUnpack(const String& archive, const RawByteString& password, const String& destDir, int32_t keyMode);

}  // namespace kv
