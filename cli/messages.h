// Small message helpers that every layer may use: formatting that never raises, Windows error
// texts, 16-bit halves, CRC-32 and the separator conversion of member names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <variant>

#include "platform/errors.h"  // SystemErrorText, LastSystemErrorMessage
#include "platform/text.h"

namespace kv {

// One formatting argument: text or a whole number.
using TVarRec = std::variant<String, int64_t>;

// Formats with the directives %s (text), %.2d (decimal, at least two digits) and %.8x (upper-case
// hexadecimal, at least eight digits); "%%" is a percent sign. Any failure (a directive without
// argument, an argument of the wrong type, an unknown directive) gives "Format error: " followed
// by the unformatted format string. Never raises.
String SafeFormat(const String& format, std::initializer_list<TVarRec> args) noexcept;

// Member names: the other system's separator becomes this system's ('/' -> '\' on Windows,
// '\' -> '/' on POSIX).
String ConvertSlashes(const String& s);

// (high << 16) | (low & 0xFFFF).
uint32_t MakeHiLo(int32_t high, uint32_t low);

// The CRC-32 of the ZIP format (zlib's crc32), continued from crc; a new CRC starts at 0.
uint32_t UpdateCrc32(uint32_t crc, const void* buffer, uint32_t length);

}  // namespace kv
