// The run's status lines: the scan count on standard output and a long member's progress on
// standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "crypto/callbacks.h"
#include "platform/text.h"

namespace kv {

// The running count of the directory scan, "\rScanning archive: N files found". On a terminal
// every count is written (each overwrites the last on one line); otherwise only the last count,
// once, when the scan ends, so a log holds one count rather than one per member.
class TScanCount {
 public:
  // terminal: whether standard output is one.
  explicit TScanCount(bool terminal) : FTerminal(terminal) {}
  // n entries have been read.
  void Show(int64_t n);
  // The scan is over, whether it succeeded or not: without a terminal the last count is written
  // (nothing when no entry was read). The line stays open.
  void End();
  // Whether the count's line has been written and not ended.
  bool LineOpen() const { return FOpen; }
  // Ends the count's line (a line end) when it is open, or in any case with always.
  void CloseLine(bool always = false);

 private:
  bool FTerminal;
  bool FOpen = false;
  bool FEnded = false;
  int64_t FCount = 0;
};

// The text of one count.
String ScanCountText(int64_t n);

// A member's progress on standard error while it is unpacked: percent and rate, "\r" at the
// start of each update, at most kUpdateMs apart and only once the member has taken longer than
// kQuietMs, so short members show nothing; End erases the line. Does nothing unless enabled (the
// run enables it when standard error is a terminal).
class TMemberProgress {
 public:
  static constexpr int kQuietMs = 500;
  static constexpr int kUpdateMs = 250;

  explicit TMemberProgress(bool enabled);
  ~TMemberProgress() { End(); }
  TMemberProgress(const TMemberProgress&) = delete;
  TMemberProgress& operator=(const TMemberProgress&) = delete;

  bool Enabled() const { return FEnabled; }
  // A member begins.
  void Begin();
  // The reader's progress event. Calls from another thread than the one that made the object
  // (the decryptor reports on the worker's own thread) are ignored.
  void Event(TFileAction action, int64_t count);
  // The member has ended: the line, if shown, is erased.
  void End();

 private:
  using TClock = std::chrono::steady_clock;
  bool FEnabled;
  std::thread::id FOwner;
  TClock::time_point FStart;
  TClock::time_point FLastShown;
  int64_t FTotal = -1;
  size_t FShownLength = 0;
};

// "45%  312.4 MiB/s" (no percent when the total is unknown).
String ProgressText(int64_t done, int64_t total, double seconds);

}  // namespace kv
