#include "platform/codepage.h"

namespace kv {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

String CodePageName(uint32_t codePage) {
  return u"code page " + IntToStr(codePage == kDefaultCodePage ? DefaultCodePageNumber() : codePage);
}

bool TextToCodePage(std::u16string_view text, uint32_t codePage, RawByteString& out, size_t& replaced,
                    String& error) {
  out.clear();
  replaced = 0;
  if (!CodePageOpen(codePage, error)) return false;
  for (size_t i = 0; i < text.size();) {
    const size_t length = IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
    const std::u16string_view ch = text.substr(i, length);
    i += length;
    RawByteString bytes;
    if (!CharToCodePage(ch, codePage, bytes)) bytes.assign(1, '?');
    if (CodePageToText(bytes, codePage) != ch) ++replaced;
    out += bytes;
  }
  return true;
}

String CharacterCount(size_t count) {
  return IntToStr(static_cast<int64_t>(count)) + (count == 1 ? u" character" : u" characters");
}

}  // namespace kv
