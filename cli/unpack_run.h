// The unpacking run: reads the archive directory, asks for confirmation and extracts every
// encrypted member into the destination directory.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv {

// Whether fileName, once expanded, lies below the expanded destination directory (compared with
// regard to case on POSIX, without on Windows).
bool IsInsideDirectory(const String& destDir, const String& fileName);

void RunUnpack(const String& archive, const RawByteString& password, const String& destDir, int32_t keyMode);

}  // namespace kv
