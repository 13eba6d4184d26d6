#include "cli/console_question.h"

#include "platform/console.h"

namespace kv {

namespace {
std::function<uint16_t()>& KeyReader() {
  static std::function<uint16_t()> reader;
  return reader;
}
}  // namespace

void SetConsoleKeyReaderForTesting(std::function<uint16_t()> reader) { KeyReader() = std::move(reader); }

uint16_t ReadConsoleKey() {
  if (KeyReader()) return KeyReader()();
  return ReadConsoleKeyOs();
}

bool ConsoleQuestion(const String& prompt, const std::vector<char16_t>& accepted, bool* noTerminal) {
  uint16_t key = 0;
  if (KeyReader()) {
    ConsoleWrite(prompt);
    ConsoleFlush();
    key = KeyReader()();
  } else {
    // Ready for the key before the question shows: an answer typed at once is not lost.
    TKeyInput input;
    if (noTerminal) *noTerminal = !input.Available();
    ConsoleWrite(prompt);
    ConsoleFlush();
    key = input.ReadKey();
  }
  // no key at all (no terminal, or it could not be read) is echoed as nothing
  if (key != 0) ConsoleWrite(String(1, static_cast<char16_t>(key)));
  ConsoleFlush();
  ConsoleWriteLn();
  for (char16_t c : accepted) {
    if (c == key) return true;
  }
  return false;
}

}  // namespace kv
