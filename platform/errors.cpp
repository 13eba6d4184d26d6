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

}  // namespace kv
