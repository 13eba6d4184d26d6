#include "crypto/crc32.h"

#ifdef KAVREK_HAVE_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

namespace kv {

uint32_t UpdateCrc32(uint32_t crc, const void* buffer, uint32_t length) {
#ifdef KAVREK_HAVE_ISAL
  // the reflected CRC-32 with zlib's conventions: the same values, continued the same way
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(buffer), length);
#else
  return static_cast<uint32_t>(::crc32(crc, static_cast<const Bytef*>(buffer), length));
#endif
}

}  // namespace kv
