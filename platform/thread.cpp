#include "platform/thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/thread_os.h"

namespace kv {

namespace {

struct SyncCall {
  const std::function<void()>* method;
  std::exception_ptr error;
  bool done = false;
};

// The main thread's queue of synchronous calls; its condition variable also carries the wake-ups
// of workers that have finished, so a waiting creator notices them at once.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable wake;      // main thread waits here
  std::condition_variable finished;  // workers wait here for their calls
  std::deque<SyncCall*> calls;
};

// Never destroyed: a worker's system thread may still be signalling it while the program ends.
MainLoop& Loop() {
  static MainLoop* loop = new MainLoop;
  return *loop;
}

// Static initialisation runs on the thread that runs main.
const std::thread::id gMainThreadId = std::this_thread::get_id();

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == gMainThreadId; }

// A parked system thread that runs one TThread at a time. Runners are never destroyed: a parked
// one may still wait when the program ends.
class TThreadRunner {
 public:
  // Runs t on a parked runner, or on a new one when none is parked.
  static void Post(TThread* t) {
    TRunnerSet& set = Set();
    TThreadRunner* runner = nullptr;
    {
      const std::lock_guard<std::mutex> lock(set.mutex);
      if (!set.parked.empty()) {
        runner = set.parked.back();
        set.parked.pop_back();
      }
    }
    if (runner == nullptr) {
      runner = new TThreadRunner;
      try {
        std::thread(&TThreadRunner::Loop, runner).detach();
      } catch (...) {
        delete runner;
        throw;
      }
    }
    {
      const std::lock_guard<std::mutex> lock(runner->fMutex);
      runner->fJob = t;
    }
    runner->fWake.notify_one();
  }

 private:
  // Parked runners beyond this many end instead (after a burst of workers side by side).
  static constexpr size_t kMaxParked = 4;

  struct TRunnerSet {
    std::mutex mutex;
    std::vector<TThreadRunner*> parked;
  };
  static TRunnerSet& Set() {
    static TRunnerSet* set = new TRunnerSet;
    return *set;
  }

  void Loop() {
    for (;;) {
      TThread* t;
      {
        std::unique_lock<std::mutex> lock(fMutex);
        fWake.wait(lock, [this] { return fJob != nullptr; });
        t = fJob;
        fJob = nullptr;
      }
      t->Run();  // t may be gone once Run has returned
      ApplyCurrentThreadPriority(TThreadPriority::tpNormal);
      TRunnerSet& set = Set();
      {
        const std::lock_guard<std::mutex> lock(set.mutex);
        if (set.parked.size() < kMaxParked) {
          set.parked.push_back(this);
          continue;
        }
      }
      delete this;
      return;
    }
  }

  std::mutex fMutex;
  std::condition_variable fWake;
  TThread* fJob = nullptr;
};

namespace {
thread_local const TThread* tRunning = nullptr;  // the TThread this system thread runs
}  // namespace

TThread::TThread(bool createSuspended) : FCreateSuspended(createSuspended) {}

TThread::~TThread() {
  // The deleter has already waited; a thread object must never outlive its run.
  if (FStarted && !Finished()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  if (FStarted) return;
  FStarted = true;
  try {
    TThreadRunner::Post(this);
  } catch (...) {
    FStarted = false;
    throw;
  }
}

void TThread::RunHere() {
  if (FStarted) return;
  FStarted = true;
  const uint32_t callerError = GetLastOsError();
  SetLastOsError(0);
  try {
    Execute();
  } catch (...) {
    // as on a thread of its own: nothing escapes a run
  }
  SetLastOsError(callerError);
  FFinished.store(true, std::memory_order_release);
}

void TThread::Run() {
  tRunning = this;
  SetLastOsError(0);
  ApplyCurrentThreadPriority(FPriority);
  try {
    Execute();
  } catch (...) {
    // Workers end their runs themselves; nothing may escape a thread.
  }
  tRunning = nullptr;
  // the last touch of this object: its owner may destroy it from here on
  FFinished.store(true, std::memory_order_release);
  SignalMainThread();
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  SignalMainThread();
}

void TThread::WaitFor() {
  if (!FStarted) return;
  // The main thread keeps running the worker's synchronous calls, or a worker inside one would
  // never end.
  const bool main = IsMainThread();
  while (!Finished()) {
    if (main) ProcessMessages();
    WaitForMainThreadWork(std::chrono::milliseconds(10), [this] { return Finished(); });
  }
}

void TThread::SetPriority(TThreadPriority p) {
  FPriority = p;
  if (tRunning == this) ApplyCurrentThreadPriority(p);
}

void TThread::Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  MainLoop& loop = Loop();
  SyncCall call{&method, nullptr, false};
  {
    std::unique_lock<std::mutex> lock(loop.mutex);
    loop.calls.push_back(&call);
    loop.wake.notify_all();
    loop.finished.wait(lock, [&] { return call.done; });
  }
  if (call.error) std::rethrow_exception(call.error);
}

void ProcessMessages() {
  PumpWindowMessages();
  MainLoop& loop = Loop();
  for (;;) {
    SyncCall* call;
    {
      std::lock_guard<std::mutex> lock(loop.mutex);
      if (loop.calls.empty()) return;
      call = loop.calls.front();
      loop.calls.pop_front();
    }
    try {
      (*call->method)();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(loop.mutex);
      call->done = true;
    }
    loop.finished.notify_all();
  }
}

void WaitForMainThreadWork(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  MainLoop& loop = Loop();
  std::unique_lock<std::mutex> lock(loop.mutex);
  loop.wake.wait_for(lock, timeout, [&] { return !loop.calls.empty() || (done && done()); });
}

void SignalMainThread() {
  MainLoop& loop = Loop();
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
  }
  loop.wake.notify_all();
}

void WaitPumping(const std::function<bool()>& done, const std::function<bool()>& stop) {
  const auto shown = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConsoleHoldLimitMs / 2);
  for (;;) {
    ProcessMessages();
    if (done()) return;
    // the work takes longer than a moment: console lines held back show now
    if (std::chrono::steady_clock::now() >= shown) ConsoleFlushHeld();
    WaitForMainThreadWork(std::chrono::milliseconds(10), done);
    if (stop && stop()) return;
    if (done()) {
      ProcessMessages();
      return;
    }
  }
}

void SleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace kv
