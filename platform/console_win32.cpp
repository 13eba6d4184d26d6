/*
 * Writes UTF-16 text to the standard handles and reads single key presses from the console. Output
 * and error text both end in WriteTo, which looks the handle up on each call and sends UTF-16 to a
 * console but UTF-8 bytes to a file or pipe. The line variants append the line end first, so text
 * and line end go out in one call. IsConsole answers the terminal questions and decides whether
 * TKeyInput discards waiting keys.
 */
#include "platform/console_os.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

void WriteTo(DWORD which, std::u16string_view text) {
  HANDLE h = ::GetStdHandle(which);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  DWORD mode;
  // The call succeeds for console handles only, so its result, not the mode, picks the branch:
  // WriteConsoleW fails on a redirected handle.
  if (::GetConsoleMode(h, &mode)) {
    DWORD written;
    ::WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    const std::string s = StringToUtf8(text);
    DWORD written;
    ::WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
  }
}

}  // namespace

void ConsoleWriteOs(std::u16string_view text) { WriteTo(STD_OUTPUT_HANDLE, text); }
void ConsoleWriteLnOs(std::u16string_view text) {
  String line(text);
  line += u"\r\n";
  WriteTo(STD_OUTPUT_HANDLE, line);
}
void ConsoleWriteLinesOs(const String& lines) { WriteTo(STD_OUTPUT_HANDLE, lines); }
void ConsoleFlushOs() { ::FlushFileBuffers(::GetStdHandle(STD_OUTPUT_HANDLE)); }
void ErrorWriteLnOs(std::u16string_view text) {
  String line(text);
  line += u"\r\n";
  WriteTo(STD_ERROR_HANDLE, line);
}
const char16_t* ConsoleLineEndOs() { return u"\r\n"; }

void ErrorWriteOs(std::u16string_view text) { WriteTo(STD_ERROR_HANDLE, text); }

namespace {

bool IsConsole(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode);
}

}  // namespace

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

// The console delivers key records one by one in any case: discarding what waits is all it takes.
TKeyInput::TKeyInput() : FAvailable(IsConsole(STD_INPUT_HANDLE)) {
  // keys pressed before the question are not the answer
  if (FAvailable) ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
}

TKeyInput::~TKeyInput() = default;

uint16_t TKeyInput::ReadKey() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    INPUT_RECORD rec;
    DWORD read = 0;
    if (!::ReadConsoleInputW(h, &rec, 1, &read)) return 0;
    // Key releases, mouse and window records are skipped. The result is a virtual key code, not a
    // character: "a" and "A" both give 0x41.
    if (read == 1 && rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown) return rec.Event.KeyEvent.wVirtualKeyCode;
  }
}

}  // namespace kv
