/*
 * Compresses a buffer with zlib in one call into a raw deflate stream for tests, optionally primed
 * with a preset dictionary.
 */
#include "testsupport/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace kv::test {

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level, const std::vector<uint8_t>& dictionary) {
  z_stream z{};
  // Negative window bits select raw output, without zlib header or checksum.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (!dictionary.empty()) {
    EXPECT_EQ(deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())), Z_OK);
  }
  // Sized for the worst case, so a single Z_FINISH call can complete.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace kv::test
