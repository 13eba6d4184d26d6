// Console text output and one-key input.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv {

// Standard output: WriteConsoleW when it is a Windows console, UTF-8 otherwise.
void ConsoleWrite(std::u16string_view text);
void ConsoleWriteLn(std::u16string_view text = u"");
void ConsoleFlush();
// Write text (and a line end) like ConsoleWrite and ConsoleWriteLn, but may hold it back for a
// moment, so that a quick run of updates (a count per directory entry, a line per member of an
// archive) reaches the terminal in a few writes rather than one each; the bytes written are the
// same. Held text is written before any other output, once it has been held for
// kConsoleHoldLimitMs, when ConsoleFlushHeld is called (the wait for a worker does it once the
// work takes longer than a moment) and when the program ends.
void ConsoleWriteSoon(std::u16string_view text);
void ConsoleWriteLnSoon(std::u16string_view text);
void ConsoleFlushHeld();
inline constexpr int kConsoleHoldLimitMs = 25;
// Standard error, same conversion.
void ErrorWriteLn(std::u16string_view text);

// Discards pending console input, waits for one key going down and returns its Windows
// virtual-key code; 0 when standard input is no console (or cannot be read). On POSIX the
// terminal is put in non-canonical mode without echo for the read and restored on every way out,
// signals included; keys map to virtual-key codes (letters upper-case, Enter 0x0D, Esc 0x1B,
// F1-F12 0x70-0x7B, arrows 0x25-0x28; other characters their character code).
uint16_t ReadConsoleKeyOs();

// Maps the bytes a terminal sends for one key to its virtual-key code (POSIX side, exposed for
// tests). Returns 0 for an empty sequence.
uint16_t TerminalBytesToKey(const uint8_t* bytes, int length);

}  // namespace kv
