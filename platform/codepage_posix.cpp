// Code pages through the C library's converters ("CPnnn"); the default page is the built-in
// Windows-1252 table, so that a run without a code page gives the same bytes as ever.
#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <string>

#include "platform/codepage.h"

namespace kv {

namespace {

// An iconv descriptor, closed with its owner.
class TConverter {
 public:
  TConverter(const std::string& to, const std::string& from) : FCd(iconv_open(to.c_str(), from.c_str())) {}
  ~TConverter() {
    if (Valid()) iconv_close(FCd);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }

  // The whole input converted, or false (an unconvertible or incomplete sequence).
  bool Convert(const std::string& in, std::string& out) {
    out.clear();
    if (!Valid()) return false;
    char buffer[64];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
      char* dst = buffer;
      size_t dstLeft = sizeof buffer;
      const size_t r = iconv(FCd, &src, &srcLeft, &dst, &dstLeft);
      out.append(buffer, sizeof buffer - dstLeft);
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(FCd, nullptr, nullptr, &dst, &dstLeft);  // the shift state back to its start
    out.append(buffer, sizeof buffer - dstLeft);
    return true;
  }

 private:
  iconv_t FCd;
};

std::string IconvName(uint32_t codePage) { return "CP" + std::to_string(codePage); }

}  // namespace

uint32_t DefaultCodePageNumber() { return 1252; }

bool CodePageOpen(uint32_t codePage, String& error) {
  if (codePage == kDefaultCodePage) return true;
  errno = 0;
  TConverter to(IconvName(codePage), "UTF-8");
  TConverter from("UTF-8", IconvName(codePage));
  if (to.Valid() && from.Valid()) return true;
  const int err = errno;
  error = u"this system cannot convert " + CodePageName(codePage) + u" (" +
          Utf8ToString(err == EINVAL ? "the C library has no converter for it" : strerror(err)) + u")";
  return false;
}

bool CharToCodePage(std::u16string_view ch, uint32_t codePage, RawByteString& bytes) {
  if (codePage == kDefaultCodePage) {
    bytes = StringToCp1252(ch);
    return true;
  }
  TConverter to(IconvName(codePage), "UTF-8");
  return to.Convert(StringToUtf8(ch), bytes) && !bytes.empty();
}

String CodePageToText(const RawByteString& bytes, uint32_t codePage) {
  if (codePage == kDefaultCodePage) return Cp1252ToString(bytes);
  TConverter from("UTF-8", IconvName(codePage));
  std::string utf8;
  if (!from.Convert(bytes, utf8)) return u"?";
  return Utf8ToString(utf8);
}

}  // namespace kv
