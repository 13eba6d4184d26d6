#include "platform/interrupt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/file_io.h"
#endif

namespace kv {
namespace {

#ifndef _WIN32
// Each case runs in a child process: the handlers stay installed for the rest of the process.
// The child runs the test binary afresh: by now the process may keep parked worker threads, which
// a forked child would not have.
TEST(InterruptTest, SignalsBecomeTheExitCodeAShellExpects) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int sig;
    int code;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGPIPE, 141}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    EXPECT_EXIT(
        {
          CatchInterrupts();
          if (InterruptExitCode() != 0) std::_Exit(1);
          raise(c.sig);
          raise(SIGINT);  // the first request is the one reported
          std::_Exit(InterruptExitCode());
        },
        ::testing::ExitedWithCode(c.code), "");
  }
}

// A read that waits for data (a pipe nobody writes to) ends when a request comes: the call a
// signal breaks off is not made again while a request is recorded.
TEST(InterruptTest, BlockingReadEndsOnARequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CatchInterrupts();
        alarm(10);  // a read that went on waiting ends the child with SIGALRM instead
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(1);
        const pthread_t reader = pthread_self();
        std::thread([reader] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          pthread_kill(reader, SIGTERM);
        }).detach();
        char c;
        const int32_t n = FileReadH(static_cast<THandle>(fds[0]), &c, 1);
        if (n != -1 || GetLastOsError() != kErrorOperationAborted) std::_Exit(2);
        std::_Exit(InterruptExitCode());
      },
      ::testing::ExitedWithCode(143), "");
}

// An archive is opened only if it is a regular file; a FIFO without a writer is refused at once
// instead of holding the open.
TEST(InterruptTest, FifoIsRefusedWithoutWaiting) {
  const char* dir = std::getenv("TMPDIR");
  const std::string fifo = std::string(dir && *dir ? dir : "/tmp") + "/kv-fifo-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  const THandle h = FileOpenMode(Utf8ToString(fifo), fmOpenRead | fmShareDenyNone | fmRegularFile);
  const uint32_t err = GetLastOsError();
  unlink(fifo.c_str());
  EXPECT_EQ(h, kInvalidHandle);
  EXPECT_EQ(err, kErrorAccessDenied);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // a regular file opens as before
  const THandle self = FileOpenMode(u"/proc/self/exe", fmOpenRead | fmRegularFile);
  EXPECT_NE(self, kInvalidHandle);
  if (self != kInvalidHandle) FileCloseH(self);
}

TEST(InterruptTest, IgnoredSignalsStayIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGTERM, SIG_IGN);
        CatchInterrupts();
        raise(SIGTERM);
        std::_Exit(InterruptExitCode());
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace kv
