/*
 * Expands a format string in one left-to-right pass, taking arguments in order as the directives
 * consume them. A mismatch is thrown as an internal marker that stays inside this unit: SafeFormat
 * turns it, like any other exception, into a returned text. Arguments left over at the end are
 * ignored.
 */
#include "platform/safe_format.h"

namespace kv {

namespace {

struct FormatFailure {};

const TVarRec& NextArg(std::initializer_list<TVarRec> args, size_t& index) {
  if (index >= args.size()) throw FormatFailure{};
  return *(args.begin() + index++);
}

String Format(const String& format, std::initializer_list<TVarRec> args) {
  String out;
  size_t argIndex = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    // A percent sign at the very end leaves rest empty, which matches no directive and so fails.
    const std::u16string_view rest = std::u16string_view(format).substr(i + 1);
    if (rest.substr(0, 1) == u"%") {
      out.push_back(u'%');
      i += 1;
    } else if (rest.substr(0, 1) == u"s") {
      const auto* s = std::get_if<String>(&NextArg(args, argIndex));
      if (!s) throw FormatFailure{};
      out += *s;
      i += 1;
    } else if (rest.substr(0, 3) == u".2d") {
      const auto* v = std::get_if<int64_t>(&NextArg(args, argIndex));
      if (!v) throw FormatFailure{};
      // The sign is split off so that the padding counts digits only: -5 gives -05.
      const bool negative = *v < 0;
      String digits = IntToStr(negative ? -*v : *v);
      if (digits.size() < 2) digits.insert(0, 2 - digits.size(), u'0');
      out += (negative ? u"-" : u"") + digits;
      i += 3;
    } else if (rest.substr(0, 3) == u".8x") {
      const auto* v = std::get_if<int64_t>(&NextArg(args, argIndex));
      if (!v) throw FormatFailure{};
      // The cast keeps the low 32 bits, so -1 prints as FFFFFFFF.
      out += IntToHex(static_cast<uint32_t>(*v), 8);
      i += 3;
    } else {
      throw FormatFailure{};
    }
  }
  return out;
}

}  // namespace

String SafeFormat(const String& format, std::initializer_list<TVarRec> args) noexcept {
  try {
    return Format(format, args);
  } catch (...) {
    // Building the fallback text can itself run out of memory, and an exception leaving a noexcept
    // function would end the process.
    try {
      return u"Format error: " + format;
    } catch (...) {
      return String();
    }
  }
}

}  // namespace kv
