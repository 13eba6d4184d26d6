/*
 * Converts between the ANSI code page and UTF-16 by calling each Windows conversion twice, first
 * to measure the result and then to fill a buffer of that size.
 */
#include "platform/windows_support.h"

namespace kv {

String AnsiToString(std::string_view bytes) {
  // The conversion fails on a length of zero, so empty input returns first.
  if (bytes.empty()) return String();
  const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return FromWide(w);
}

RawByteString StringToAnsi(std::u16string_view text) {
  if (text.empty()) return RawByteString();
  const std::wstring w = ToWide(text);
  const int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  RawByteString out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace kv
