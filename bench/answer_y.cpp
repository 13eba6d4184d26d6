// Runs a command on a pseudo-terminal and answers its "(Y)? " question with "y".
//
// usage: answer_y [--quiet] COMMAND [ARG...]
//
// The native form of answer_y.py for the timed runs of the extraction benchmark: every program
// compared is started through it, and an interpreter's start-up (about 0.4 s on the benchmark
// machine) would otherwise be timed with each of them. The command's terminal output is drained
// (and echoed unless --quiet). Commands that never ask run to their end untouched. For a peak
// resident set, put /usr/bin/time between this wrapper and the command. The exit status is the
// command's (128 + the signal when a signal ended it).
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int first = 1;
  bool quiet = false;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    if (std::strcmp(argv[first], "--quiet") == 0) {
      quiet = true;
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      std::fprintf(stderr, "answer_y: unknown option %s\n", argv[first]);
      return 2;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: answer_y [--quiet] COMMAND [ARG...]\n");
    return 2;
  }

  int fd = -1;
  const pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
  if (pid < 0) {
    std::perror("answer_y: forkpty");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[first], argv + first);
    _exit(127);
  }

  static const std::string kPrompt = "(Y)? ";
  std::string tail;
  bool answered = false;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the command closed its side
    if (!quiet) std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
    if (answered) continue;
    tail.append(buf, static_cast<size_t>(n));
    if (tail.size() > 256) tail.erase(0, tail.size() - 256);
    if (tail.find(kPrompt) == std::string::npos) continue;
    // The program drops keys typed before it reads its answer, and reads it with line input
    // switched off: wait for that switch rather than for a fixed time.
    for (int i = 0; i < 5000; ++i) {
      struct termios t;
      if (tcgetattr(fd, &t) != 0 || !(t.c_lflag & ICANON)) break;
      usleep(200);
    }
    if (write(fd, "y", 1) != 1) break;
    answered = true;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(fd);
  if (!quiet) std::fflush(stdout);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}
