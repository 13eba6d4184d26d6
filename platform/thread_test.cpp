#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/errors.h"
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

// A worker that notes what its run starts with, then leaves a system error behind.
class Probe : public TThread {
 public:
  explicit Probe(bool suspended = false) : TThread(suspended) {}
  uint32_t errorAtStart = 0xFFFFFFFF;
  bool onMain = true;

 protected:
  void Execute() override {
    errorAtStart = GetLastOsError();
    onMain = IsMainThread();
    SetLastOsError(1234);
  }
};

// Workers run one after another on the system threads the process keeps: each run still starts
// afresh, whatever the run before it left.
TEST(ThreadTest, EachRunStartsWithoutAnEarlierRunsError) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto w = MakeThread<Probe>();
    w->WaitFor();
    EXPECT_TRUE(w->Finished());
    EXPECT_EQ(w->errorAtStart, 0u);
    EXPECT_FALSE(w->onMain);
  }
}

// A short run on the calling thread: Execute runs there, starts without the caller's system error
// and leaves the caller's in place; synchronous calls from it run directly; a later Start does
// nothing.
TEST(ThreadTest, RunHereRunsOnTheCallingThread) {
  auto probe = MakeThread<Probe>(true);
  SetLastOsError(77);
  probe->RunHere();
  EXPECT_TRUE(probe->Finished());
  EXPECT_TRUE(probe->onMain);
  EXPECT_EQ(probe->errorAtStart, 0u);
  EXPECT_EQ(GetLastOsError(), 77u);
  probe->onMain = false;
  probe->Start();
  probe->WaitFor();
  EXPECT_FALSE(probe->onMain);  // not run a second time

  auto worker = MakeThread<Worker>(true, 3, true);
  worker->RunHere();
  EXPECT_TRUE(worker->done.load());
  EXPECT_EQ(worker->ranOnMain.load(), 3);
  EXPECT_TRUE(worker->sawException.load());
}

// Workers side by side each get a system thread of their own, and every one runs to its end.
TEST(ThreadTest, WorkersSideBySideAllRun) {
  std::vector<TThreadPtr<Worker>> workers;
  for (int i = 0; i < 12; ++i) workers.push_back(MakeThread<Worker>(false, 2, false));
  for (auto& w : workers) {
    w->WaitFor();
    EXPECT_TRUE(w->done.load());
    EXPECT_EQ(w->ranOnMain.load(), 2);
  }
  workers.clear();
  auto after = MakeThread<Worker>(false, 1, false);
  after->WaitFor();
  EXPECT_TRUE(after->done.load());
}

}  // namespace
}  // namespace kv
