#include "cli/status_lines.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"

namespace kv {

String ScanCountText(int64_t n) { return u"\rScanning archive: " + IntToStr(n) + u" files found"; }

void TScanCount::Show(int64_t n) {
  FCount = n;
  if (!FTerminal) return;
  // every count is written, a quick run of them in one write
  ConsoleWriteSoon(ScanCountText(n));
  FOpen = true;
}

void TScanCount::End() {
  if (FTerminal || FEnded) return;
  FEnded = true;
  if (FCount <= 0) return;
  ConsoleWrite(ScanCountText(FCount));
  FOpen = true;
}

void TScanCount::CloseLine(bool always) {
  if (!FOpen && !always) return;
  ConsoleWriteLn();
  FOpen = false;
}

String ProgressText(int64_t done, int64_t total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char text[64];
  if (rate >= 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.1f MiB/s", rate / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f KiB/s", rate / 1024.0);
  String line = Ascii(text);
  if (total > 0) {
    // Capped before dividing, so 9 of 7 gives 100; the division rounds down, so 100 appears only
    // when done reaches total.
    const int64_t percent = done >= total ? 100 : done * 100 / total;
    String p = IntToStr(percent) + u"%";
    while (p.size() < 4) p.insert(p.begin(), u' ');
    line = p + u"  " + line;
  }
  return line;
}

TMemberProgress::TMemberProgress(bool enabled) : FEnabled(enabled), FOwner(std::this_thread::get_id()) {}

void TMemberProgress::Begin() {
  End();
  FStart = TClock::now();
  FLastShown = FStart;
  FTotal = -1;
}

void TMemberProgress::Event(TFileAction action, int64_t count) {
  if (!FEnabled || std::this_thread::get_id() != FOwner) return;
  // A negative count carries a total: -5000 sets FTotal to 5000. The total from unpacking replaces
  // an earlier one, another action's only fills a gap.
  if (count < 0) {
    // the output's size is what the counts of unpacking run up to
    if (action == TFileAction::acUnCompress || FTotal < 0) FTotal = -count;
    return;
  }
  if (action != TFileAction::acUnCompress && action != TFileAction::acCopy) return;
  const auto now = TClock::now();
  if (now - FStart < std::chrono::milliseconds(kQuietMs)) return;
  if (FShownLength > 0 && now - FLastShown < std::chrono::milliseconds(kUpdateMs)) return;
  FLastShown = now;
  const String text = ProgressText(count, FTotal, std::chrono::duration<double>(now - FStart).count());
  String line = u"\r" + text;
  // a shorter text covers what the last one left
  if (text.size() < FShownLength) line += String(FShownLength - text.size(), u' ');
  ErrorWrite(line);
  // Keeps the longest width: after 17 characters, a text of 16 gets one space and the length stays
  // 17, so End blanks the whole line.
  FShownLength = std::max(FShownLength, text.size());
}

void TMemberProgress::End() {
  if (FShownLength == 0) return;
  // the shown line blanked, the cursor back at its start
  String blank(FShownLength + 2, u' ');
  blank.front() = u'\r';
  blank.back() = u'\r';
  ErrorWrite(blank);
  FShownLength = 0;
}

}  // namespace kv
