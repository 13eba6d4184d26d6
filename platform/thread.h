// Threads with a synchronous call into the main thread, and the main thread's message pump.
//
// A TThread object runs its Execute once. The system thread that runs it is taken from a small
// set of parked threads kept by the process, and goes back there when Execute has returned: an
// archive of many small members would otherwise spend a good part of its time creating and
// ending threads. Each run starts with the object's priority and no system error recorded.
//
// A worker is created through MakeThread<T>(...), which constructs the whole object first and then
// starts it (unless it was created suspended), so Execute never runs on a half-built object. It is
// held in a TThreadPtr, whose deleter tells a running thread to terminate and waits for it before
// the object is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace kv {

// Processors this process may run on (its affinity), at least 1.
int32_t ProcessorCount();

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
 public:
  explicit TThread(bool createSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts a thread that was created suspended (Resume). Does nothing when it runs already.
  void Start();
  // Instead of Start: runs Execute on the calling thread and returns when it has, for work known to
  // be short that the caller would only wait for. The run keeps the caller's priority and system
  // error; Synchronize from the main thread calls the method directly, as it does for the main
  // thread's own calls. Does nothing when the object has been started already.
  void RunHere();
  // Sets Terminated; Execute polls it.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // True once Execute has returned.
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // Waits until Execute has returned (no-op for a thread never started).
  void WaitFor();
  void SetPriority(TThreadPriority p);
  TThreadPriority Priority() const { return FPriority; }
  bool CreateSuspended() const { return FCreateSuspended; }

 protected:
  virtual void Execute() = 0;
  // Runs method on the main thread while this thread waits; an exception raised by the method is
  // raised again here. Called from the main thread, runs the method directly.
  void Synchronize(const std::function<void()>& method);

 private:
  friend class TThreadRunner;
  void Run();
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  bool FCreateSuspended;
  bool FStarted = false;
  TThreadPriority FPriority = TThreadPriority::tpNormal;
};

struct TThreadDeleter {
  void operator()(TThread* t) const {
    if (t) {
      t->Terminate();
      t->WaitFor();
      delete t;
    }
  }
};

template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadDeleter>;

// Constructs the worker completely, then starts it unless it was created suspended.
template <class T, class... Args>
TThreadPtr<T> MakeThread(Args&&... args) {
  TThreadPtr<T> t(new T(std::forward<Args>(args)...));
  if (!t->CreateSuspended()) t->Start();
  return t;
}

// Runs every synchronous call that workers have queued for the main thread (on Windows also
// dispatches pending window messages). Call on the main thread only.
void ProcessMessages();

// Blocks the calling (main) thread until a worker queues a synchronous call, done() turns true
// (checked whenever any thread signals, see SignalMainThread), or timeout passes.
void WaitForMainThreadWork(std::chrono::milliseconds timeout, const std::function<bool()>& done);

// Wakes WaitForMainThreadWork (a worker calls it when its Done flag turns true).
void SignalMainThread();

// The usual wait of a creator for its worker: pump, then wait up to 10 ms for work or done(),
// until done() is true. stop, when given, is polled once per pass and ends the wait when true.
void WaitPumping(const std::function<bool()>& done, const std::function<bool()>& stop = nullptr);

bool IsMainThread();
void SleepMs(uint32_t milliseconds);

}  // namespace kv
