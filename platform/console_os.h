// The OS side of console output (platform-internal); console.cpp puts held lines in front of it.
#pragma once

#include "platform/console.h"

namespace kv {

void ConsoleWriteOs(std::u16string_view text);
void ConsoleWriteLnOs(std::u16string_view text);
// Writes lines that already end in ConsoleLineEndOs() in one call, then flushes.
void ConsoleWriteLinesOs(const String& lines);
void ConsoleFlushOs();
void ErrorWriteLnOs(std::u16string_view text);
void ErrorWriteOs(std::u16string_view text);
const char16_t* ConsoleLineEndOs();

}  // namespace kv
