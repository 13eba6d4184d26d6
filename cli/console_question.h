// The one-key console question.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/text.h"

namespace kv {

// Discards pending console input and returns the virtual-key code of the next key going down;
// 0 when standard input is no console.
uint16_t ReadConsoleKey();

// Writes prompt (no line end), reads one key, echoes it as one character followed by a line end,
// and returns whether it is one of accepted (compared as 16-bit values).
bool ConsoleQuestion(const String& prompt, const std::vector<char16_t>& accepted);

// Test seam: replaces the console key reader (an empty function restores it).
void SetConsoleKeyReaderForTesting(std::function<uint16_t()> reader);

}  // namespace kv
