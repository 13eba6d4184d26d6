// The CRC-32 of the ZIP format, by which extracted data are checked.
#pragma once

#include <cstdint>

namespace kv {

// The CRC-32 of the ZIP format (zlib's crc32), continued from crc; a new CRC starts at 0.
uint32_t UpdateCrc32(uint32_t crc, const void* buffer, uint32_t length);

}  // namespace kv
