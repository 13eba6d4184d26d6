#include "platform/text.h"

namespace kv {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes without a character (decoded as the C1
// control of the same value, as Windows does).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

String Utf8ToString(std::string_view bytes) {
  String out;
  // No UTF-8 sequence gives more UTF-16 units than it has bytes, so this reservation is enough.
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const uint8_t b0 = static_cast<uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    uint32_t minimum;
    // Second-byte range per lead byte (Unicode's well-formed table); anything else ends the sequence.
    uint8_t lo = 0x80, hi = 0xBF;
    // The narrowed ranges stop overlong forms (E0, F0), surrogates (ED) and values above 10FFFF
    // (F4) at the second byte, so only the lead is replaced and decoding resumes right after it:
    // ED A0 80 gives three replacement characters.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    // Continuation bytes, the overlong leads C0 and C1, and F5 upward cannot start a sequence.
    if (b0 < 0xC2 || b0 > 0xF4) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    if (i + 1 < n) {
      const uint8_t b1 = static_cast<uint8_t>(bytes[i + 1]);
      if (b1 < lo || b1 > hi) {
        out.push_back(kReplacement);
        ++i;
        continue;
      }
    }
    // The lead byte gives the length and the top bits, and each continuation byte adds six more.
    // For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC, the euro sign.
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    int k = 1;
    for (; k < len && i + k < n; ++k) {
      const uint8_t b = static_cast<uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    // A k below len means the sequence was cut short: E2 82 at the end of the input stops with k
    // at 2 and gives one replacement for both bytes.
    if (k < len || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement for the maximal invalid prefix, then resume at the byte that broke it.
      out.push_back(kReplacement);
      i += k;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper part 0x3D gives
      // D83D and whose low ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string StringToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // For U+00FC the upper bits are 3, giving C3, and the low six bits are 0x3C, giving BC.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

String Cp1252ToString(std::string_view bytes) {
  String out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] != 0) {
      out.push_back(kCp1252High[b - 0x80]);
    } else {
      out.push_back(b);
    }
  }
  return out;
}

RawByteString StringToCp1252(std::u16string_view text) {
  RawByteString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] == 0) {
      mapped = static_cast<char>(c);  // the five unassigned bytes round-trip
    } else {
      // Reverse lookup: the euro sign is found at k 0 and becomes byte 0x80. The zero entries
      // cannot match, since c is at least 0x80 here. U+0080 itself finds nothing and stays '?',
      // because its byte is taken by the euro sign.
      for (int k = 0; k < 32; ++k) {
        if (kCp1252High[k] == c) {
          mapped = static_cast<char>(0x80 + k);
          break;
        }
      }
    }
    // A surrogate pair is one character: one replacement byte.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    out.push_back(mapped);
  }
  return out;
}

char16_t UpCaseChar(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  // 0xF7 is the division sign, and 32 below it lies the multiplication sign; neither is a letter.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs: even upper, odd lower, except the 0x139..0x148 and 0x179..0x17E runs.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    // For the odd ones among these, the parity rule would give an unrelated letter: 0x149 would
    // become 0x148.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  }
  // Final sigma, 0x3C2, is left alone because no capital lies 32 below it.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  // This row lies 80 above its capitals: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}

String UpperCase(std::u16string_view s) {
  String out(s);
  for (auto& c : out) c = UpCaseChar(c);
  return out;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpCaseChar(a[i]) != UpCaseChar(b[i])) return false;
  }
  return true;
}

bool StartsText(std::u16string_view prefix, std::u16string_view s) {
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

String IntToStr(int64_t value) {
  const std::string s = std::to_string(value);
  return String(s.begin(), s.end());
}

String UIntToStr(uint64_t value) {
  const std::string s = std::to_string(value);
  return String(s.begin(), s.end());
}

String IntToHex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  String out;
  // The test comes after the body so that zero still yields one digit.
  do {
    out.insert(out.begin(), static_cast<char16_t>(kDigits[value & 0xF]));
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(out.size()) < digits) out.insert(out.begin(), u'0');
  return out;
}

String Ascii(std::string_view ascii) { return String(ascii.begin(), ascii.end()); }

}  // namespace kv
