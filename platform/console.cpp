// Console output in program order, with the lines that ConsoleWriteLnSoon holds back in front.
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/console_os.h"

namespace kv {

namespace {

// Held text beyond this many characters is written at once.
constexpr size_t kHeldSizeLimit = 4096;

struct THeldLines {
  std::mutex mutex;
  String text;
  std::chrono::steady_clock::time_point since;      // when the oldest held text came
  std::chrono::steady_clock::time_point lastWrite;  // when held text was last written
  bool exitHook = false;
};

// Never destroyed: the exit hook may run after static objects are gone.
THeldLines& Held() {
  static THeldLines* held = new THeldLines;
  return *held;
}

void FlushAtExit() { ConsoleFlushHeld(); }

}  // namespace

void ConsoleFlushHeld() {
  THeldLines& held = Held();
  String text;
  {
    const std::lock_guard<std::mutex> lock(held.mutex);
    if (held.text.empty()) return;
    text.swap(held.text);
    held.lastWrite = std::chrono::steady_clock::now();
  }
  ConsoleWriteLinesOs(text);
}

namespace {

void Hold(std::u16string_view text, bool lineEnd) {
  THeldLines& held = Held();
  const auto now = std::chrono::steady_clock::now();
  bool due;
  {
    const std::lock_guard<std::mutex> lock(held.mutex);
    if (!held.exitHook) {
      held.exitHook = true;
      std::atexit(FlushAtExit);
    }
    const auto limit = std::chrono::milliseconds(kConsoleHoldLimitMs);
    // Text after a quiet moment goes out at once (a closed output shows then, as without holding);
    // only what follows it quickly is held.
    if (held.text.empty()) held.since = now - limit * (now - held.lastWrite >= limit ? 1 : 0);
    held.text += text;
    if (lineEnd) held.text += ConsoleLineEndOs();
    due = now - held.since >= limit || held.text.size() >= kHeldSizeLimit;
  }
  if (due) ConsoleFlushHeld();
}

}  // namespace

void ConsoleWriteSoon(std::u16string_view text) { Hold(text, false); }
void ConsoleWriteLnSoon(std::u16string_view text) { Hold(text, true); }

void ConsoleWrite(std::u16string_view text) {
  ConsoleFlushHeld();
  ConsoleWriteOs(text);
}

void ConsoleWriteLn(std::u16string_view text) {
  ConsoleFlushHeld();
  ConsoleWriteLnOs(text);
}

void ConsoleFlush() {
  ConsoleFlushHeld();
  ConsoleFlushOs();
}

void ErrorWriteLn(std::u16string_view text) {
  ConsoleFlushHeld();
  ErrorWriteLnOs(text);
}

void ErrorWrite(std::u16string_view text) {
  ConsoleFlushHeld();
  ErrorWriteOs(text);
}

uint16_t ReadConsoleKeyOs() {
  TKeyInput input;
  return input.ReadKey();
}

}  // namespace kv
