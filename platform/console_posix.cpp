/*
 * Writes console text as UTF-8 through stdio and reads single keys from the terminal itself.
 * Creating a TKeyInput saves the terminal settings and signal actions and switches the mode;
 * ReadKey collects one key's bytes for TerminalBytesToKey; the destructor or a signal puts
 * everything back.
 */
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/console_os.h"

namespace kv {

void ConsoleWriteOs(std::u16string_view text) {
  const std::string s = StringToUtf8(text);
  std::fwrite(s.data(), 1, s.size(), stdout);
}

void ConsoleWriteLnOs(std::u16string_view text) {
  ConsoleWriteOs(text);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ConsoleWriteLinesOs(const String& lines) {
  ConsoleWriteOs(lines);
  std::fflush(stdout);
}

void ConsoleFlushOs() { std::fflush(stdout); }

void ErrorWriteLnOs(std::u16string_view text) {
  // What was printed before the error must appear before it when both go to one terminal.
  std::fflush(stdout);
  const std::string s = StringToUtf8(text) + "\n";
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

void ErrorWriteOs(std::u16string_view text) {
  std::fflush(stdout);
  const std::string s = StringToUtf8(text);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

const char16_t* ConsoleLineEndOs() { return u"\n"; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

namespace {

// Shared by the process because a signal handler has no object to reach. Only one TKeyInput may
// live at a time: a second would save the changed mode as the original.
struct termios gSaved;
std::atomic<bool> gRawActive{false};
struct sigaction gOldActions[4];
const int kSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreTerminal() {
  // The exchange lets just one caller restore, whether the destructor or the handler comes first.
  if (gRawActive.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
}

// A signal during the read restores the terminal, then takes its normal course.
void OnSignal(int sig) {
  RestoreTerminal();
  // The old actions go back before raise, so the signal meets them and not this handler again.
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &gOldActions[i], nullptr);
  raise(sig);
}

// Gives 1 for a byte, 0 when the time ran out, -1 at end of input or on error; a negative timeout
// waits without end.
int ReadByte(uint8_t& b, int timeoutMs) {
  if (timeoutMs >= 0) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return 0;
  }
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? 1 : -1;
  }
}

}  // namespace

TKeyInput::TKeyInput() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gSaved) != 0) return;
  FAvailable = true;
  struct termios raw = gSaved;
  // ISIG stays on, so Ctrl-C still raises SIGINT.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // Without ICRNL, Enter arrives as a carriage return; without IXON, Ctrl-S and Ctrl-Q arrive as
  // keys.
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) {
    sigaction(kSignals[i], nullptr, &gOldActions[i]);
    // a signal this process was started to ignore stays ignored
    if (gOldActions[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
  }
  // Set before the mode changes, so that a signal just after the change finds something to
  // restore.
  gRawActive = true;
  // Keys pressed before the question are not the answer; the mode changes with the same call, so
  // nothing typed from here on is lost.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
}

TKeyInput::~TKeyInput() {
  if (!FAvailable) return;
  RestoreTerminal();
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &gOldActions[i], nullptr);
}

uint16_t TKeyInput::ReadKey() {
  if (!FAvailable) return 0;
  uint8_t seq[16];
  int n = 0;
  if (ReadByte(seq[0], -1) != 1) return 0;
  n = 1;
  if (seq[0] == 0x1B) {
    // An escape sequence arrives at once; a lone Esc key does not continue.
    while (n < static_cast<int>(sizeof(seq)) && ReadByte(seq[n], 50) == 1) {
      ++n;
      const uint8_t last = seq[n - 1];
      if (n >= 3 && ((last >= 'A' && last <= 'Z' && !(n == 3 && seq[1] == '[' && last == '[')) || last == '~')) break;
      if (n == 3 && seq[1] == 'O') break;
    }
  } else if (seq[0] >= 0xC0) {
    // The lead byte tells the length: 0xC3 means 2, so one more byte is awaited.
    const int len = seq[0] >= 0xF0 ? 4 : seq[0] >= 0xE0 ? 3 : 2;
    while (n < len && ReadByte(seq[n], 50) == 1) ++n;
  }
  return TerminalBytesToKey(seq, n);
}

}  // namespace kv
