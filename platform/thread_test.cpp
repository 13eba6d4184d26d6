#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/exceptions.h"
#include "platform/thread.h"

namespace kv {
namespace {

class Worker : public TThread {
 public:
  Worker(bool suspended, int calls, bool throwInCall) : TThread(suspended), FCalls(calls), FThrow(throwInCall) {}
  std::atomic<int> ranOnMain{0};
  std::atomic<bool> sawException{false};
  std::atomic<bool> done{false};

 protected:
  void Execute() override {
    for (int i = 0; i < FCalls; ++i) {
      try {
        Synchronize([this] {
          if (IsMainThread()) ++ranOnMain;
          if (FThrow) throw Exception(u"boom");
        });
      } catch (const Exception& e) {
        if (e.Message() == u"boom") sawException = true;
      }
    }
    done.store(true);
    Terminate();
  }

 private:
  int FCalls;
  bool FThrow;
};

TEST(ThreadTest, SynchronousCallsRunOnTheWaitingThread) {
  auto w = MakeThread<Worker>(false, 5, false);
  WaitPumping([&] { return w->Terminated(); });
  EXPECT_EQ(w->ranOnMain.load(), 5);
}

TEST(ThreadTest, ExceptionInSynchronousCallIsRaisedInTheWorker) {
  auto w = MakeThread<Worker>(false, 1, true);
  WaitPumping([&] { return w->Terminated(); });
  EXPECT_TRUE(w->sawException.load());
}

TEST(ThreadTest, SuspendedThreadWaitsForStart) {
  auto w = MakeThread<Worker>(true, 0, false);
  SleepMs(20);
  EXPECT_FALSE(w->done.load());
  w->Start();
  WaitPumping([&] { return w->Terminated(); });
  EXPECT_TRUE(w->done.load());
}

TEST(ThreadTest, DestroyingARunningThreadWaitsForIt) {
  // The worker blocks in a synchronous call: destruction on the main thread must still pump.
  auto w = MakeThread<Worker>(false, 3, false);
  w.reset();
  SUCCEED();
}

TEST(ThreadTest, StopCallbackEndsTheWait) {
  auto w = MakeThread<Worker>(true, 0, false);
  int passes = 0;
  WaitPumping([&] { return false; }, [&] { return ++passes == 2; });
  EXPECT_EQ(passes, 2);
}

}  // namespace
}  // namespace kv
