// Raw deflate data (no zlib header, as ZIP members store them) made in a test.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::test {

// level as zlib counts it; -1 is zlib's default
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level = -1);

}  // namespace kv::test
