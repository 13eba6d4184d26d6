/*
 * Takes the thread's last error and the message texts straight from Windows, so codes pass through
 * without translation.
 */
#include "platform/errors.h"
#include "platform/windows_support.h"

namespace kv {

uint32_t GetLastOsError() { return ::GetLastError(); }
void SetLastOsError(uint32_t code) { ::SetLastError(code); }

String OsErrorText(uint32_t code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  ScopedLocal owner(buffer);
  if (n == 0 || buffer == nullptr) return String();
  return FromWide(std::wstring_view(buffer, n));
}

String NativeErrorText(uint32_t code) {
  String text = OsErrorText(code);
  while (!text.empty() && (text.back() <= 32 || text.back() == u'.')) text.pop_back();
  return text.empty() ? SystemErrorText(static_cast<int32_t>(code)) : text;
}

}  // namespace kv
