// Passwords in an ANSI code page. The password's bytes are those of the code page the archive was
// made in; a character the page has no byte for is replaced (as the system's conversion does), which
// the programs tell the user about.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv {

// 0: the default ANSI code page (Windows-1252 on POSIX, the system's on Windows).
inline constexpr uint32_t kDefaultCodePage = 0;

// The number of the default code page, for messages.
uint32_t DefaultCodePageNumber();

// Converts text to codePage, one character at a time. False with the reason when the system
// cannot convert to that code page at all. replaced counts the characters (a pair of surrogates is
// one) that do not come back unchanged from a round trip through the page. Only the count is
// given: the text is a password, and neither its characters nor their replacements (a byte of the
// key) may reach a message.
bool TextToCodePage(std::u16string_view text, uint32_t codePage, RawByteString& out, size_t& replaced,
                    String& error);

// "code page 1252", or the default's number.
String CodePageName(uint32_t codePage);

// "1 character", "3 characters".
String CharacterCount(size_t count);

// The system's side (codepage_<os>.cpp): one character (one or two UTF-16 units) to bytes and
// bytes back to text. False with the reason when codePage cannot be converted at all.
bool CodePageOpen(uint32_t codePage, String& error);
bool CharToCodePage(std::u16string_view ch, uint32_t codePage, RawByteString& bytes);
String CodePageToText(const RawByteString& bytes, uint32_t codePage);

}  // namespace kv
