#include "crypto/crc32.h"

#include <zlib.h>

namespace kv {

uint32_t UpdateCrc32(uint32_t crc, const void* buffer, uint32_t length) {
  return static_cast<uint32_t>(::crc32(crc, static_cast<const Bytef*>(buffer), length));
}

}  // namespace kv
