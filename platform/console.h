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
// Standard error without a line end (a status line rewritten in place), flushed.
void ErrorWrite(std::u16string_view text);

// Whether standard input, output or error is a terminal (on Windows a console).
bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

// Waiting for one key. Made before the question is written: it discards the keys typed so far and
// puts the terminal into its one-key mode (POSIX: non-canonical, no echo; restored when the object
// goes, and on SIGINT, SIGTERM, SIGHUP and SIGQUIT while it lives), so a key typed the moment the
// question appears is taken. Available is false when standard input is no terminal.
class TKeyInput {
 public:
  TKeyInput();
  ~TKeyInput();
  TKeyInput(const TKeyInput&) = delete;
  TKeyInput& operator=(const TKeyInput&) = delete;

  bool Available() const { return FAvailable; }
  // Waits for one key going down and returns its Windows virtual-key code (see ReadConsoleKeyOs);
  // 0 when no key can be read.
  uint16_t ReadKey();

 private:
  bool FAvailable = false;
};

// TKeyInput().ReadKey(): discards pending console input, waits for one key going down and returns
// its Windows virtual-key code; 0 when standard input is no console (or cannot be read). Keys map to virtual-key codes (letters upper-case, Enter 0x0D, Esc 0x1B,
// F1-F12 0x70-0x7B, arrows 0x25-0x28; other characters their character code).
uint16_t ReadConsoleKeyOs();

// Maps the bytes a terminal sends for one key to its virtual-key code (POSIX side, exposed for
// tests). Returns 0 for an empty sequence.
uint16_t TerminalBytesToKey(const uint8_t* bytes, int length);

}  // namespace kv
