// kavrek -l: the member list (see inspect_run.h).
#include <memory>
#include <vector>

#include "archive/zip_read.h"
#include "cli/diagnosis.h"
#include "cli/inspect_run.h"
#include "cli/member_select.h"
#include "cli/unpack_run.h"
#include "platform/console.h"
#include "zipformat/format.h"
#include "zipformat/records.h"
#include "zipformat/zip_error.h"

namespace kv {

namespace {

constexpr int32_t kListBufferSize = 524288;

String PadLeft(const String& s, size_t width) { return s.size() >= width ? s : String(width - s.size(), u' ') + s; }
String PadRight(const String& s, size_t width) { return s.size() >= width ? s : s + String(width - s.size(), u' '); }
String TwoDigits(uint32_t n) {
  String s = IntToStr(n);
  if (s.size() < 2) s.insert(s.begin(), u'0');
  return s;
}

// The MS-DOS date and time (date in the high half) as "YYYY-MM-DD hh:mm".
String DosDateTime(uint32_t stamp) {
  // The date holds the years since 1980 in its top 7 bits, then 4 bits of month and 5 of day; the
  // time holds 5 bits of hour and 6 of minute, and its low 5 bits (seconds) are dropped. So
  // 0x58216BC0 gives "2024-01-01 13:30". Nothing is range-checked: a stamp of 0 shows as
  // "1980-00-00 00:00".
  const uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  return IntToStr(1980 + (date >> 9)) + u"-" + TwoDigits((date >> 5) & 15) + u"-" + TwoDigits(date & 31) + u" " +
         TwoDigits(time >> 11) + u":" + TwoDigits((time >> 5) & 63);
}

String MethodName(uint16_t method) {
  if (method == 0) return u"Stored";
  if (method == 8) return u"Deflate";
  return u"#" + IntToStr(method);
}

// The method of the data before encryption, and the encryption: "AE-2 256", "none".
void Describe(const TPkHeader& h, String& method, String& encryption) {
  // The flag is tested first, because the AES fields are read only for an encrypted member whose
  // method is the AES marker.
  if (!(h.GpFlag & kFlagEncrypted)) {
    method = MethodName(h.CompMethod);
    encryption = u"none";
    return;
  }
  if (h.CompMethod != kMethodAes) {
    method = MethodName(h.CompMethod);
    encryption = u"ZipCrypto";
    return;
  }
  // With AES, CompMethod holds just the marker and the real method is in EncMeth. EncMeth 8,
  // EncVers 2 and EncMode 3 give "Deflate" and "AE-2 256"; a mode outside 1 to 3 shows "?" for the
  // key length.
  method = MethodName(h.EncMeth);
  const int bits = h.EncMode == 1 ? 128 : h.EncMode == 2 ? 192 : h.EncMode == 3 ? 256 : 0;
  encryption = u"AE-" + IntToStr(h.EncVers) + u" " + (bits ? IntToStr(bits) : String(u"?"));
}

// A directory may declare any size below 2^64 for each member (ZIP64): the sizes are unsigned,
// and their sum is kept in two halves, the carries out of the low one counted in the high one.
class TSizeTotal {
 public:
  void Add(uint64_t size) {
    FLow += size;
    if (FLow < size) ++FHigh;
  }

  String Decimal() const {
    // four 32-bit limbs divided by 10^9 at a time: each step fits in 64 bits, at 32 bits too
    uint32_t limbs[4] = {static_cast<uint32_t>(FHigh >> 32), static_cast<uint32_t>(FHigh),
                         static_cast<uint32_t>(FLow >> 32), static_cast<uint32_t>(FLow)};
    std::vector<uint32_t> groups;  // of nine digits, the lowest first
    bool rest = true;
    while (rest) {
      uint64_t remainder = 0;
      rest = false;
      for (uint32_t& limb : limbs) {
        const uint64_t part = (remainder << 32) | limb;
        limb = static_cast<uint32_t>(part / kGroup);
        remainder = part % kGroup;
        rest = rest || limb != 0;
      }
      groups.push_back(static_cast<uint32_t>(remainder));
    }
    String text = UIntToStr(groups.back());
    for (size_t i = groups.size() - 1; i-- > 0;) {
      const String group = UIntToStr(groups[i]);
      text += String(9 - group.size(), u'0') + group;
    }
    return text;
  }

 private:
  static constexpr uint64_t kGroup = 1000000000;
  uint64_t FHigh = 0, FLow = 0;
};

String Row(const String& size, const String& stored, const String& method, const String& encryption,
           const String& when, const String& name) {
  // The heading, the rule, the members and the total all pass through here, so a changed width
  // keeps them aligned. The name comes last because its length is open.
  return PadLeft(size, 12) + u"  " + PadLeft(stored, 12) + u"  " + PadRight(method, 7) + u"  " +
         PadRight(encryption, 9) + u"  " + PadRight(when, 16) + u"  " + name;
}

}  // namespace

// Only EZipError turns into a message and false; exceptions of other types go on to the caller.
// RunList walks Directory() only after a true result.
bool ReadDirectoryReported(TZipRead& reader, const String& archive) {
  try {
    reader.ReadDirectory(nullptr);
    return true;
  } catch (const EZipError& e) {
    ConsoleWriteLn(ShowableName(e.Message() + u" (" + e.SysErrorMsg + u")"));
    Diagnose(ShowableName(DiagnoseZipError(e, archive, String(), String())));
    return false;
  }
}

int RunList(const String& archive, const RawByteString& password, int32_t keyMode,
            const std::vector<String>& selectors, int32_t jobs) {
  auto reader = std::make_unique<TZipRead>(archive, password, keyMode, kListBufferSize);
  if (jobs > 0) reader->SetWorkers(jobs);
  if (!ReadDirectoryReported(*reader, archive)) return kExitFailure;
  TMemberSelection selection(selectors);
  ConsoleWriteLn(Row(u"Size", u"Stored", u"Method", u"AES", u"Date       Time", u"Name"));
  const String rule = Row(u"----", u"------", u"------", u"---", u"----------------", u"----");
  ConsoleWriteLn(rule);
  const TStringList& list = reader->Directory();
  TSizeTotal totalSize, totalStored;
  int64_t members = 0;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const auto* header = static_cast<const TPkHeader*>(list.Objects(i));
    if (!header || !selection.Selects(list.Strings(i))) continue;
    String method, encryption;
    Describe(*header, method, encryption);
    const auto size = static_cast<uint64_t>(header->USize), stored = static_cast<uint64_t>(header->CSize);
    ConsoleWriteLnSoon(Row(UIntToStr(size), UIntToStr(stored), method, encryption, DosDateTime(header->TimeStamp),
                           ShowableName(list.Strings(i))));
    totalSize.Add(size);
    totalStored.Add(stored);
    ++members;
  }
  ConsoleWriteLn(rule);
  ConsoleWriteLn(Row(totalSize.Decimal(), totalStored.Decimal(), u"", u"", u"",
                     IntToStr(members) + (members == 1 ? u" member" : u" members")));
  bool unmatched = false;
  for (const String& s : selection.Unmatched()) {
    ErrorWriteLn(u"kavrek: no member matches \"" + ShowableName(s) + u"\"");
    unmatched = true;
  }
  // The directory alone is read: a set it lists members of can still lack files.
  const std::vector<String> missing = reader->UnreadableSegments();
  for (const String& file : missing)
    Diagnose(u"segment file \"" + ShowableName(file) + u"\" is missing or unreadable");
  return unmatched || !missing.empty() ? kExitFailure : kExitSuccess;
}

}  // namespace kv
