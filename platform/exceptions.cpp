/*
 * Builds the exception messages and keeps each one in two forms, UTF-16 for Message() and UTF-8
 * for what(), which is noexcept and so only returns a ready string.
 */
#include "platform/exceptions.h"

#include "platform/errors.h"

namespace kv {

namespace {
// The system's text without trailing blanks, line ends and full stops.
String TrimmedOsText(uint32_t code) {
  String t = OsErrorText(code);
  while (!t.empty() && (t.back() <= 32 || t.back() == u'.')) t.pop_back();
  return t;
}
}  // namespace

Exception::Exception(String message) : FMessage(std::move(message)), FUtf8(StringToUtf8(FMessage)) {}

// Both forms change together. A pointer obtained from what() earlier must not be used after this.
void Exception::SetMessage(String message) {
  FMessage = std::move(message);
  FUtf8 = StringToUtf8(FMessage);
}

// The message carries the text without the code; OsError keeps the number for callers.
EFOpenError::EFOpenError(const String& fileName, uint32_t osError)
    : EStreamError(u"Cannot open file \"" + fileName + u"\". " + TrimmedOsText(osError)),
      OsError(osError),
      FileName(fileName) {}

EFCreateError::EFCreateError(const String& fileName, uint32_t osError)
    : EStreamError(u"Cannot create file \"" + fileName + u"\". " + TrimmedOsText(osError)), OsError(osError) {}

EWriteFileStreamError::EWriteFileStreamError(int32_t ECode) : Exception(SystemErrorText(ECode)), FCode(ECode) {}

}  // namespace kv
