#include "platform/interrupt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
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
