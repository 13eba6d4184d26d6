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

// Discards the keys typed so far and readies the terminal for one key, then writes prompt (no line
// end), reads one key, echoes it as one character (nothing for 0, no key) followed by a line end,
// and returns whether it is one of accepted (compared as 16-bit values). noTerminal, when given,
// tells whether standard input was no terminal to answer.
bool ConsoleQuestion(const String& prompt, const std::vector<char16_t>& accepted, bool* noTerminal = nullptr);

// Test seam: replaces the console key reader (an empty function restores it).
void SetConsoleKeyReaderForTesting(std::function<uint16_t()> reader);

}  // namespace kv
