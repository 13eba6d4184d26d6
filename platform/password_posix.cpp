/*
 * Reads a password as one line from the terminal or standard input, and overwrites arguments in
 * the process's own memory. Both readers share ReadLine; the terminal one wraps it in a TEchoOff,
 * whose destructor and signal handler both lead to RestoreEcho. The saved settings and signal
 * actions are globals because a handler receives no object, so only one TEchoOff may live at a
 * time. OverwriteArgument has an effect only after KeepArgumentMemory.
 */
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/fd_owner.h"
#include "platform/password.h"

namespace kv {

namespace {

int gArgc = 0;
char** gArgv = nullptr;

// The terminal's settings while echo is off, put back on every way out, signals included.
int gTtyFd = -1;
struct termios gSaved;
// True while gSaved has still to be put back. The exchange in RestoreEcho lets only one caller do
// it, be it the handler or the destructor.
std::atomic<bool> gEchoOff{false};
const int kSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOldActions[4];

void RestoreEcho() {
  if (gEchoOff.exchange(false)) tcsetattr(gTtyFd, TCSANOW, &gSaved);
}

// Echo comes back first, then the earlier actions, then the signal is raised again. It is blocked
// while its own handler runs, so it arrives on return and meets the earlier action, by default the
// end of the process.
void OnSignal(int sig) {
  RestoreEcho();
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &gOldActions[i], nullptr);
  raise(sig);
}

// Echo off on fd for the object's life (the signals above restore it as well).
class TEchoOff {
 public:
  explicit TEchoOff(int fd) {
    if (tcgetattr(fd, &gSaved) != 0) return;
    gTtyFd = fd;
    struct termios quiet = gSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ICANON delivers whole lines and lets the user correct typing; ECHONL still shows the line
    // end, so later output starts on a new line.
    quiet.c_lflag |= ICANON | ECHONL;
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &action, &gOldActions[i]);
    FActive = true;
    // Set before the settings change: a signal in between restores settings that are still in
    // force, whereas the other order could leave echo off.
    gEchoOff = true;
    // TCSAFLUSH also discards what was typed but not yet read.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~TEchoOff() {
    // If tcgetattr failed, no actions were saved and there is nothing to put back.
    if (!FActive) return;
    RestoreEcho();
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &gOldActions[i], nullptr);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  bool FActive = false;
};

// One line from fd, without its line end ("\n", "\r\n"). False at the end of input before any
// byte or on a read error.
bool ReadLine(int fd, std::string& line, int& err) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  err = 0;
  return any;
}

}  // namespace

bool ReadPasswordFromTerminal(const String& prompt, String& password, String& error) {
  // /dev/tty is the controlling terminal even when standard input or output is redirected.
  ScopedFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) {
    error = u"no terminal to read the password from (" + Utf8ToString(strerror(errno)) + u")";
    return false;
  }
  const std::string text = StringToUtf8(prompt);
  if (write(tty.get(), text.data(), text.size()) < 0) {
    error = u"cannot write to the terminal (" + Utf8ToString(strerror(errno)) + u")";
    return false;
  }
  std::string line;
  int err = 0;
  bool ok;
  {
    // The inner block ends the object's life, and with it the silence, before any result is
    // handled.
    const TEchoOff quiet(tty.get());
    ok = ReadLine(tty.get(), line, err);
  }
  if (!ok) {
    error = err != 0 ? u"cannot read the password (" + Utf8ToString(strerror(err)) + u")"
                     : String(u"no password was typed (end of input)");
    return false;
  }
  password = Utf8ToString(line);
  line.assign(line.size(), '\0');
  return true;
}

bool ReadPasswordFromStdin(String& password, String& error) {
  std::string line;
  int err = 0;
  if (!ReadLine(STDIN_FILENO, line, err)) {
    error = err != 0 ? u"cannot read the password from standard input (" + Utf8ToString(strerror(err)) + u")"
                     : String(u"standard input holds no password (it is empty)");
    return false;
  }
  password = Utf8ToString(line);
  line.assign(line.size(), '\0');
  return true;
}

void KeepArgumentMemory(int argc, char** argv) {
  gArgc = argc;
  // Keeps the pointer, not a copy, as the overwriting must reach the original memory.
  gArgv = argv;
}

// Skips the program's name: with gArgc 3, indexes 0 and 1 reach gArgv[1] and gArgv[2], and 2 is
// ignored. The length stays the same: "abc" becomes "xxx".
void OverwriteArgument(size_t index) {
  if (!gArgv || index + 1 >= static_cast<size_t>(gArgc)) return;
  char* arg = gArgv[index + 1];
  // the terminating NUL stays: the arguments after it keep their places
  memset(arg, 'x', strlen(arg));
}

}  // namespace kv
