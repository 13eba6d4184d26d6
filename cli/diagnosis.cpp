#include "cli/diagnosis.h"

#include "fs/paths.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace kv {

namespace {

String Quoted(const String& s) { return u"\"" + s + u"\""; }

// The system's words for the code at the end of a message, or empty when it carries none.
String SystemWords(const String& message) {
  uint32_t code = 0;
  if (!SystemErrorCodeIn(message, code)) return String();
  return NativeErrorText(code);
}

// Without a system code in message the colon goes too, so the sentence still ends properly.
String WithReason(const String& what, const String& message) {
  const String words = SystemWords(message);
  return words.empty() ? what : what + u": " + words;
}

String DirectoryReadText(const EZipError& e, const String& archive) {
  switch (e.Cause) {
    case TZipCause::zcWrongPassword:
      return u"the password is wrong: the member names do not decrypt with it";
    case TZipCause::zcNotAuthentic:
      return u"a member name failed its authentication: the archive is damaged or altered";
    case TZipCause::zcSegmentMissing:
      return u"segment file " + Quoted(e.CausePath) + u" is missing or unreadable";
    default:
      break;
  }
  const String segment = SegmentGivenText(archive);
  if (!segment.empty()) return segment;
  switch (e.Event) {
    case TZipEvent::zeBadRecord:
      return u"the archive directory of " + Quoted(archive) +
             u" is missing or damaged (cut short, or not a ZIP archive)";
    case TZipEvent::zeReadFailed:
      return u"the archive directory of " + Quoted(archive) + u" cannot be read: the archive is damaged or cut short";
    case TZipEvent::zeBadMethod:
      return u"a member of " + Quoted(archive) + u" uses a compression method other than stored and deflated";
    case TZipEvent::zeNotAuthentic:
      return u"a member name does not decrypt: the password is wrong or the archive is damaged";
    default:
      return WithReason(u"the archive " + Quoted(archive) + u" cannot be read", e.SysErrorMsg);
  }
}

String MemberText(const EZipError& e, const String& member, const String& destFile) {
  const String m = u"member " + Quoted(member);
  switch (e.Cause) {
    case TZipCause::zcWrongPassword:
      return u"the password is wrong: " + m + u" does not pass its password check";
    case TZipCause::zcNotAuthentic:
      return m + u" failed its authentication: it is damaged or altered";
    case TZipCause::zcHeaderMismatch:
      return m + u" is damaged or altered: its local header disagrees with the archive directory";
    case TZipCause::zcOverlap:
      return m +
             u" is refused: its data overlap those of a member already extracted (damaged or altered archive)";
    case TZipCause::zcSegmentMissing:
      return u"segment file " + Quoted(e.CausePath) + u" is missing or unreadable";
    case TZipCause::zcIsArchive:
      return u"cannot write " + Quoted(destFile) + u": it is the archive itself or one of its segment files";
    case TZipCause::zcCannotWrite:
      return WithReason(u"cannot write " + Quoted(destFile), e.SysErrorMsg);
    case TZipCause::zcStoredTooShort:
      return m + u" is damaged or cut short: " + StoredTooShortText();
    default:
      break;
  }
  switch (e.Event) {
    case TZipEvent::zeTimeStepFailed:
      return WithReason(u"cannot set the time of " + Quoted(destFile), e.SysErrorMsg);
    case TZipEvent::zeAttrStepFailed:
      return WithReason(u"cannot set the attributes of " + Quoted(destFile), e.SysErrorMsg);
    case TZipEvent::zeBeyondDeclaredSize:
      return m + u" is damaged or altered: " + BeyondDeclaredSizeText();
    default:
      break;
  }
  // a text of the unpacking itself (zlib's "data error") or of the system
  String reason = SystemWords(e.SysErrorMsg);
  if (reason.empty()) reason = e.SysErrorMsg;
  const String detail = reason.empty() ? String() : u" (" + reason + u")";
  return m + u" cannot be unpacked: the archive is damaged or cut short" + detail;
}

// Only ASCII digits count; digits of other scripts do not make a segment name.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

String StoredTooShortText() { return u"its stored data are too short to hold its encryption header"; }

String BeyondDeclaredSizeText() { return u"it gives more data than it declares"; }

void Diagnose(const String& text) { ErrorWriteLn(u"kavrek: " + text); }

// An empty member selects the directory wording, and destFile is then ignored. A member whose name
// is empty would therefore be reported as a directory failure.
String DiagnoseZipError(const EZipError& e, const String& archive, const String& member, const String& destFile) {
  return member.empty() ? DirectoryReadText(e, archive) : MemberText(e, member, destFile);
}

// Scans back over the trailing digits, leaving i at the first of them. For "a.z01" i stops at 3,
// with the "z" at 2 and the dot at 1.
String SegmentGivenText(const String& archive) {
  // ".z" and two or more digits at the end
  size_t i = archive.size();
  while (i > 0 && IsDigit(archive[i - 1])) --i;
  // The test of i < 2 must precede the reads at i - 1 and i - 2, which would otherwise run off the
  // front of a short or all-digit name. "a.z1" has one digit and is no segment.
  if (archive.size() - i < 2 || i < 2 || (archive[i - 1] != u'z' && archive[i - 1] != u'Z') || archive[i - 2] != u'.')
    return String();
  // Keeps everything up to the dot and follows the case of the letter: "a.z01" gives "a.zip",
  // "a.Z01" gives "a.ZIP".
  const String main = archive.substr(0, i - 1) + (archive[i - 1] == u'Z' ? u"ZIP" : u"zip");
  return Quoted(archive) + u" is a segment of a split archive: give the \".zip\" file (" + Quoted(main) + u")";
}

// Takes it as given that the archive was not found: whatever is no folder gets the system's
// file-not-found text.
String DiagnoseMissingArchive(const String& archive) {
  if (DirectoryExists(archive)) return Quoted(archive) + u" is a folder, not an archive";
  return u"cannot find " + Quoted(archive) + u": " + NativeErrorText(kErrorFileNotFound);
}

String DiagnoseUnopenable(const String& archive, const String& file, uint32_t code) {
  // a pipe or a device is refused with "access denied", which would send the user after rights
  if (code == kErrorAccessDenied && IsSpecialFile(file)) {
    const String what = file != archive ? u"segment file " + Quoted(file) : Quoted(file);
    return what + u" is a pipe or a device, not a regular file: an archive is read from its end, not as a "
                  u"stream; save it to a file and give that";
  }
  if (file != archive) return u"segment file " + Quoted(file) + u" is missing or unreadable: " + NativeErrorText(code);
  return u"cannot open " + Quoted(archive) + u": " + NativeErrorText(code);
}

String DiagnoseNoEncryptedNames(const String& archive) {
  const String segment = SegmentGivenText(archive);
  if (!segment.empty()) return segment;
  return Quoted(archive) +
         u" is not a ZIP archive with encrypted member names (its first member's name is not encrypted, or it is no"
         u" ZIP archive)";
}

String DiagnoseEmptyDestination() {
  return u"the destination folder argument is empty: give the folder to unpack into (\".\" for the current "
         u"folder)";
}

String DiagnoseDestination(const String& destDir, uint32_t code) {
  // a level that exists as something other than a folder: a file stands in the way
  if (code == kErrorFileExists || code == kErrorAlreadyExists)
    return u"cannot create the destination folder " + Quoted(destDir) + u": a file stands where a folder is needed";
  return u"cannot create the destination folder " + Quoted(destDir) + u": " + NativeErrorText(code);
}

}  // namespace kv
