// The key helper threads: every part of a piece of work runs exactly once, on at most the threads
// asked for (the caller one of them), whether the helpers take parts or the caller finishes them;
// abandoned work leaves no part running; without helpers every part runs on the caller.
#include "crypto/key_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

// Counts how often each part ran, on which threads, and how many ran at once.
struct TRecord {
  explicit TRecord(uint32_t parts, std::chrono::microseconds spin = std::chrono::microseconds(200))
      : Runs(parts), Spin(spin) {}
  std::vector<std::atomic<int>> Runs;
  std::chrono::microseconds Spin;
  std::atomic<int> Running{0};
  std::atomic<int> MostAtOnce{0};
  std::atomic<bool> Over{false};      // set once the work was waited for
  std::atomic<int> AfterOver{0};      // parts begun after that
  std::mutex Mutex;
  std::set<std::thread::id> Threads;  // under Mutex

  static void Part(void* arg, uint32_t part) noexcept {
    auto* r = static_cast<TRecord*>(arg);
    if (r->Over.load()) ++r->AfterOver;
    const int now = ++r->Running;
    int most = r->MostAtOnce.load();
    while (now > most && !r->MostAtOnce.compare_exchange_weak(most, now)) {
    }
    {
      const std::lock_guard<std::mutex> lock(r->Mutex);
      r->Threads.insert(std::this_thread::get_id());
    }
    const auto until = std::chrono::steady_clock::now() + r->Spin;
    while (std::chrono::steady_clock::now() < until) {
    }
    ++r->Runs[part];
    --r->Running;
  }

  int RunsOf(uint32_t part) const { return Runs[part].load(); }
};

TEST(KeyWorkers, EveryPartRunsOnceOnAtMostTheThreadsAskedFor) {
  struct Case {
    uint32_t parts;
    uint32_t threads;
  } cases[] = {{1, 1}, {8, 1}, {2, 2}, {9, 2}, {3, 16}, {1, 16}, {16, 16}, {100, 8}, {40, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parts) + " parts on " + std::to_string(c.threads) + " threads");
    TRecord r(c.parts);
    RunKeyWork(&TRecord::Part, &r, c.parts, c.threads);
    r.Over = true;
    for (uint32_t p = 0; p < c.parts; ++p) EXPECT_EQ(r.RunsOf(p), 1) << "part " << p;
    EXPECT_LE(r.MostAtOnce.load(), static_cast<int>(std::min(c.parts, c.threads)));
    EXPECT_LE(r.Threads.size(), std::min(c.parts, c.threads));
    // one thread, or one part: the caller alone
    if (c.threads == 1 || c.parts == 1) {
      EXPECT_EQ(r.Threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
    EXPECT_EQ(r.AfterOver.load(), 0);
  }
}

// Work started ahead runs on the helpers while the caller goes on; Finish runs here what they
// have not claimed and returns when every part has run. With no helper asked for, or none to be
// had, Start itself runs every part here.
TEST(KeyWorkers, WorkAheadIsFinishedByTheHelpersOrTheCaller) {
  struct Case {
    uint32_t parts;
    uint32_t helpers;
    bool unavailable;
    bool finishAtOnce;
    bool soon;  // the helpers look for the next work a moment before they park
  } cases[] = {{4, 4, false, false, false}, {4, 4, false, true, true},  {12, 3, false, true, false},
               {12, 3, false, true, true},  {2, 15, false, false, true}, {6, 0, false, true, false},
               {6, 5, true, true, true},    {1, 1, false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parts) + " parts, " + std::to_string(c.helpers) + " helpers" +
                 (c.unavailable ? ", no thread to be had" : "") + (c.finishAtOnce ? ", finished at once" : "") + (c.soon ? ", more soon" : ""));
    SetKeyHelpersUnavailableForTesting(c.unavailable);
    TRecord r(c.parts);
    TKeyWork work;
    work.Start(&TRecord::Part, &r, c.parts, c.helpers, c.soon);
    const bool here = c.helpers == 0 || c.unavailable;
    if (here) {
      // done before Start returned, on this thread
      EXPECT_FALSE(work.Active());
      for (uint32_t p = 0; p < c.parts; ++p) EXPECT_EQ(r.RunsOf(p), 1);
      EXPECT_EQ(r.Threads, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
      EXPECT_TRUE(work.Active());
      if (!c.finishAtOnce) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    work.Finish();
    r.Over = true;
    EXPECT_FALSE(work.Active());
    for (uint32_t p = 0; p < c.parts; ++p) EXPECT_EQ(r.RunsOf(p), 1) << "part " << p;
    EXPECT_LE(r.MostAtOnce.load(), static_cast<int>(std::min(c.parts, here ? 1 : c.helpers + 1)));
    EXPECT_EQ(r.AfterOver.load(), 0);
  }
  SetKeyHelpersUnavailableForTesting(false);
  EXPECT_LE(KeyHelpersStartedForTesting(), kMaxKeyHelpers);
}

// Abandoned work (a cancelled run, keys no longer wanted, the owner destroyed): the parts no
// thread had claimed never run, those claimed have ended when Abandon returns, none ran twice.
TEST(KeyWorkers, AbandonedWorkLeavesNoPartRunning) {
  for (const uint32_t helpers : {1u, 3u, 15u}) {
    SCOPED_TRACE(std::to_string(helpers) + " helpers");
    constexpr uint32_t kParts = 64;
    // parts long enough that the work cannot be done before it is abandoned, however late the
    // system wakes this thread from its sleep (Wine: several milliseconds late)
    TRecord r(kParts, std::chrono::microseconds(20000));
    {
      TKeyWork work;
      work.Start(&TRecord::Part, &r, kParts, helpers);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (helpers == 3) {
        work.Abandon();
        EXPECT_FALSE(work.Active());
      }
      // otherwise the destructor abandons it
    }
    r.Over = true;
    EXPECT_EQ(r.Running.load(), 0);
    int ran = 0;
    for (uint32_t p = 0; p < kParts; ++p) {
      EXPECT_LE(r.RunsOf(p), 1) << "part " << p;
      ran += r.RunsOf(p);
    }
    EXPECT_LT(ran, static_cast<int>(kParts));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r.AfterOver.load(), 0);
    // the helpers serve the next work as before
    TRecord next(5);
    RunKeyWork(&TRecord::Part, &next, 5, helpers + 1);
    for (uint32_t p = 0; p < 5; ++p) EXPECT_EQ(next.RunsOf(p), 1);
  }
}

}  // namespace
}  // namespace kv
