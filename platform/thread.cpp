#include "platform/thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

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

MainLoop& Loop() {
  static MainLoop loop;
  return loop;
}

// Static initialisation runs on the thread that runs main.
const std::thread::id gMainThreadId = std::this_thread::get_id();

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == gMainThreadId; }

TThread::TThread(bool createSuspended) : FCreateSuspended(createSuspended) {}

TThread::~TThread() {
  // The deleter has already waited; a thread object must never outlive its running thread.
  if (FThread.joinable()) {
    Terminate();
    FThread.join();
  }
}

void TThread::Start() {
  if (FStarted) return;
  FStarted = true;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  ApplyCurrentThreadPriority(FPriority);
  try {
    Execute();
  } catch (...) {
    // Workers end their runs themselves; nothing may escape a thread.
  }
  FFinished.store(true, std::memory_order_release);
  SignalMainThread();
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  SignalMainThread();
}

void TThread::WaitFor() {
  if (!FStarted) return;
  if (IsMainThread()) {
    // Keep running the worker's synchronous calls, or a worker inside one would never end.
    while (!Finished()) {
      ProcessMessages();
      WaitForMainThreadWork(std::chrono::milliseconds(10), [this] { return Finished(); });
    }
  }
  if (FThread.joinable()) FThread.join();
}

void TThread::SetPriority(TThreadPriority p) {
  FPriority = p;
  if (FStarted && FThread.get_id() == std::this_thread::get_id()) ApplyCurrentThreadPriority(p);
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
  for (;;) {
    ProcessMessages();
    if (done()) return;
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
