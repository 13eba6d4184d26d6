// Member name decoding and drive removal on arbitrary bytes, with and without the UTF-8 flag, and
// drive removal on arbitrary UTF-16 text.
//
// Checks: the decoded name holds no separator of the other system; without the UTF-8 flag every
// byte becomes exactly one character; a UTF-8 name never decodes to an unpaired surrogate (it
// could not be handed to the file system); drive removal only ever cuts a prefix.
#include <cstddef>
#include <cstdint>

#include "fs/paths.h"
#include "fuzz/fuzz_support.h"
#include "zipformat/format.h"

using namespace kv;

namespace {

bool IsSuffix(const String& whole, const String& part) {
  return part.size() <= whole.size() && whole.compare(whole.size() - part.size(), part.size(), part) == 0;
}

bool WellFormedUtf16(const String& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RawByteString raw(reinterpret_cast<const char*>(data), size);
  for (const uint16_t flag : {uint16_t{0}, kFlagUtf8}) {
    const String name = DecodeMemberName(raw, flag);
    KV_FUZZ_CHECK(name.find(OtherPathDelim) == String::npos);
    if (flag & kFlagUtf8) {
      KV_FUZZ_CHECK(WellFormedUtf16(name));
    } else {
      KV_FUZZ_CHECK(name.size() == raw.size());
    }
    // Only bit 11 of the flag chooses the decoding.
    KV_FUZZ_CHECK(DecodeMemberName(raw, static_cast<uint16_t>(flag | ~kFlagUtf8)) == name);
    const String relative = RemoveDrivePart(name);
    KV_FUZZ_CHECK(IsSuffix(name, relative));
  }

  String text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  KV_FUZZ_CHECK(IsSuffix(text, RemoveDrivePart(text)));
  return 0;
}
