// Message formatting that never raises, for the texts of errors and progress.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <variant>

#include "platform/text.h"

namespace kv {

// One formatting argument: text or a whole number.
using TVarRec = std::variant<String, int64_t>;

// Formats with the directives %s (text), %.2d (decimal, at least two digits) and %.8x (upper-case
// hexadecimal, at least eight digits); "%%" is a percent sign. Any failure (a directive without
// argument, an argument of the wrong type, an unknown directive) gives "Format error: " followed
// by the unformatted format string. Never raises.
String SafeFormat(const String& format, std::initializer_list<TVarRec> args) noexcept;

}  // namespace kv
