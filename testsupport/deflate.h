// Raw deflate data (no zlib header, as ZIP members store them) made in a test.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::test {

// level as zlib counts it; -1 is zlib's default. With a preset dictionary the first matches may
// reach back into it, before the start of the output.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level = -1,
                                const std::vector<uint8_t>& dictionary = {});

}  // namespace kv::test
