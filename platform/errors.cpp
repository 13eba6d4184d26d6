#include "platform/errors.h"

namespace kv {

String SystemErrorText(int32_t code) {
  String text = OsErrorText(static_cast<uint32_t>(code));
  while (!text.empty() && (text.back() <= 32 || text.back() == u'.')) text.pop_back();
  const String suffix = u"(0x" + IntToHex(static_cast<uint32_t>(code), 8) + u")";
  return text.empty() ? suffix : text + u" " + suffix;
}

String LastSystemErrorMessage() {
  // read the last error now: the next call may overwrite it
  const uint32_t code = GetLastOsError();
  return u"System error: " + SystemErrorText(static_cast<int32_t>(code));
}

bool SystemErrorCodeIn(const String& text, uint32_t& code) {
  // "(0x" + 8 hex digits + ")" at the end, or just before one closing parenthesis
  size_t end = text.size();
  if (end >= 2 && text[end - 1] == u')' && text[end - 2] == u')') --end;
  constexpr size_t kLength = 12;
  if (end < kLength || text.compare(end - kLength, 3, u"(0x") != 0 || text[end - 1] != u')') return false;
  uint32_t value = 0;
  for (size_t i = end - kLength + 3; i < end - 1; ++i) {
    const char16_t c = text[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else return false;
    value = value << 4 | digit;
  }
  code = value;
  return true;
}

}  // namespace kv
