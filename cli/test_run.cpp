// kavrek -t: every member read to its end, nothing written (see inspect_run.h).
#include <memory>

#include "archive/zip_read.h"
#include "cli/diagnosis.h"
#include "cli/inspect_run.h"
#include "cli/member_select.h"
#include "cli/unpack_run.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "zipformat/format.h"
#include "zipformat/records.h"
#include "zipformat/results.h"
#include "zipformat/zip_error.h"

namespace kv {

namespace {

constexpr int32_t kTestBufferSize = 524288;

// What a failed member's error says, in words: from its cause, else its event, as the diagnosis
// of an extraction reads them.
String FailureText(const EZipError& e) {
  String text;
  switch (e.Cause) {
    case TZipCause::zcWrongPassword: text = u"wrong password: the member does not pass its password check"; break;
    case TZipCause::zcHeaderMismatch:
      text = u"damaged or altered: its local header disagrees with the archive directory";
      break;
    case TZipCause::zcOverlap: text = u"refused: its data overlap those of a member already tested"; break;
    case TZipCause::zcStoredTooShort: text = u"damaged or cut short: " + StoredTooShortText(); break;
    default:
      switch (e.Event) {
        case TZipEvent::zeNotAuthentic: text = u"authentication failed: the data are damaged or altered"; break;
        case TZipEvent::zeBeyondDeclaredSize: text = u"damaged or altered: " + BeyondDeclaredSizeText(); break;
        case TZipEvent::zeHeaderUnreadable:
        case TZipEvent::zeReadFailed:
        case TZipEvent::zeDataDamaged:
        case TZipEvent::zeCrcMismatch:
        case TZipEvent::zeUnexpectedFailure:
        case TZipEvent::zeDecodedReadFailed:
          text = u"damaged data (unreadable header, bad compressed data or CRC mismatch)";
          break;
        case TZipEvent::zeSegmentMissing: text = u"a segment file is missing"; break;
        default: text = e.Message(); break;
      }
  }
  if (!e.SysErrorMsg.empty()) text += u" (" + e.SysErrorMsg + u")";
  return text;
}

}  // namespace

int RunTest(const String& archive, const RawByteString& password, int32_t keyMode,
            const std::vector<String>& selectors, int32_t jobs) {
  auto reader = std::make_unique<TZipRead>(archive, password, keyMode, kTestBufferSize);
  if (jobs > 0) reader->SetWorkers(jobs);
  if (!ReadDirectoryReported(*reader, archive)) return kExitFailure;
  const TInterruptGuard interrupts;
  reader->SetCancelCheck([] { return InterruptRequest() != 0; });
  // stored data that two entries share are tested once, as extraction writes them once
  reader->SetRefuseOverlaps(true);
  TMemberSelection selection(selectors);
  const TStringList& list = reader->Directory();
  int64_t tested = 0, failed = 0;
  for (int32_t i = 0; i < list.Count() && InterruptRequest() == 0; ++i) {
    const auto* header = static_cast<const TPkHeader*>(list.Objects(i));
    if (!header || !selection.Selects(list.Strings(i))) continue;
    const String shown = u"Testing: " + ShowableName(list.Strings(i)) + u"  ";
    if (!(header->GpFlag & kFlagEncrypted)) {
      ConsoleWriteLnSoon(shown + u"skipped (not encrypted, not unpacked by kavrek)");
      continue;
    }
    ++tested;
    String result = u"OK";
    try {
      const int64_t size = reader->TestMember(i);
      if (size != header->USize) {
        result = u"FAILED: " + IntToStr(size) + u" bytes unpacked, the directory says " +
                 UIntToStr(static_cast<uint64_t>(header->USize));
      }
    } catch (const EZipError& e) {
      if (InterruptRequest() != 0) break;
      result = u"FAILED: " + FailureText(e);
    }
    if (result != u"OK") ++failed;
    ConsoleWriteLnSoon(shown + ShowableName(result));
  }
  ConsoleFlushHeld();
  if (const int request = InterruptRequest()) return InterruptExitCode(request);
  bool unmatched = false;
  for (const String& s : selection.Unmatched()) {
    ErrorWriteLn(u"kavrek: no member matches \"" + ShowableName(s) + u"\"");
    unmatched = true;
  }
  if (failed == 0) {
    ConsoleWriteLn(u"No errors: " + IntToStr(tested) + (tested == 1 ? u" member" : u" members") + u" tested");
  } else {
    ConsoleWriteLn(IntToStr(failed) + u" of " + IntToStr(tested) + u" members failed");
  }
  return failed == 0 && !unmatched ? kExitSuccess : kExitFailure;
}

}  // namespace kv
