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

bool ConsoleQuestion(const String& prompt, const std::vector<char16_t>& accepted) {
  ConsoleWrite(prompt);
  ConsoleFlush();
  const uint16_t key = ReadConsoleKey();
  ConsoleWrite(String(1, static_cast<char16_t>(key)));
  ConsoleFlush();
  ConsoleWriteLn();
  for (char16_t c : accepted) {
    if (c == key) return true;
  }
  return false;
}

}  // namespace kv
