// Code pages through the system's converters, with its own replacements (best fit, then the
// page's default character), as the conversion of a password always did.
#include "platform/codepage.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

UINT SystemPage(uint32_t codePage) { return codePage == kDefaultCodePage ? CP_ACP : static_cast<UINT>(codePage); }

}  // namespace

uint32_t DefaultCodePageNumber() { return ::GetACP(); }

bool CodePageOpen(uint32_t codePage, String& error) {
  if (codePage == kDefaultCodePage) return true;
  CPINFO info;
  // 1200/1201 (UTF-16) and the like are not byte code pages a password could be in
  if (::IsValidCodePage(codePage) && ::GetCPInfo(codePage, &info) && info.MaxCharSize <= 4 && codePage != 1200 &&
      codePage != 1201 && codePage != 12000 && codePage != 12001) {
    return true;
  }
  error = u"this system cannot convert " + CodePageName(codePage) + u" (the code page is not installed or not valid)";
  return false;
}

bool CharToCodePage(std::u16string_view ch, uint32_t codePage, RawByteString& bytes) {
  const std::wstring w = ToWide(ch);
  const UINT page = SystemPage(codePage);
  const int n = ::WideCharToMultiByte(page, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  bytes.assign(static_cast<size_t>(n), '\0');
  return ::WideCharToMultiByte(page, 0, w.data(), static_cast<int>(w.size()), bytes.data(), n, nullptr, nullptr) == n;
}

String CodePageToText(const RawByteString& bytes, uint32_t codePage) {
  if (bytes.empty()) return String();
  const UINT page = SystemPage(codePage);
  const int n = ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return u"?";
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return FromWide(w);
}

}  // namespace kv
