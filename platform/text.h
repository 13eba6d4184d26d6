// Text types and conversions. Text is UTF-16 throughout the program; byte strings hold only the
// password and raw member names. Conversions to the OS happen at its boundary: UTF-16 (wchar_t) on
// Windows, UTF-8 on POSIX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using String = std::u16string;
using RawByteString = std::string;  // bytes without a code page
using TByteBuffer = std::vector<uint8_t>;

// UTF-8 <-> UTF-16. An invalid UTF-8 sequence decodes to U+FFFD; a lone surrogate encodes as U+FFFD.
String Utf8ToString(std::string_view bytes);
std::string StringToUtf8(std::u16string_view text);

// The ANSI code page: the system's on Windows, Windows-1252 on POSIX. Characters without a byte
// become '?' (the system's default replacement character).
String AnsiToString(std::string_view bytes);
RawByteString StringToAnsi(std::u16string_view text);

// Windows-1252 both ways, independent of the system (used by the POSIX side and by tests).
String Cp1252ToString(std::string_view bytes);
RawByteString StringToCp1252(std::u16string_view text);

// Simple case folding for comparisons that ignore case (Latin, Greek, Cyrillic letters).
char16_t UpCaseChar(char16_t c);
String UpperCase(std::u16string_view s);
bool SameText(std::u16string_view a, std::u16string_view b);
bool StartsText(std::u16string_view prefix, std::u16string_view s);  // case-insensitive prefix test

String IntToStr(int64_t value);
String UIntToStr(uint64_t value);
String IntToHex(uint64_t value, int digits);  // upper-case digits, zero-padded to at least digits

// Convenience for literals and ASCII texts.
String Ascii(std::string_view ascii);

}  // namespace kv
