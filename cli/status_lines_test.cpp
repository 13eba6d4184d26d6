/*
 * Checks the wording shown to the user: the progress text, the hint for a split archive's segment
 * and the diagnosis of a failed member. The first two run through tables of inputs and exact
 * texts. The last builds its errors by hand, so no archive is read.
 */
#include <gtest/gtest.h>

#include "cli/diagnosis.h"
#include "cli/status_lines.h"
#include "platform/errors.h"

namespace kv {
namespace {

// The rate is done over seconds: 50 MiB in 0.5 s is 100.0 MiB/s, and 3 KiB in 2 s is 1.5 KiB/s.
// That second case is 0.29 percent of 1 MiB, which rounds down to 0.
TEST(ProgressTextTest, PercentAndRate) {
  struct Case {
    const char* name;
    int64_t done, total;
    double seconds;
    String text;
  } cases[] = {
      {"half at 100 MiB/s", 50 << 20, 100 << 20, 0.5, u" 50%  100.0 MiB/s"},
      {"start", 0, 100, 1.0, u"  0%  0.0 KiB/s"},
      {"slow", 3 << 10, 1 << 20, 2.0, u"  0%  1.5 KiB/s"},
      {"all", 7 << 20, 7 << 20, 1.0, u"100%  7.0 MiB/s"},
      {"more than declared", 9, 7, 1.0, u"100%  0.0 KiB/s"},
      {"total unknown", 1 << 20, -1, 1.0, u"1.0 MiB/s"},
      {"no time yet", 10, 100, 0.0, u" 10%  0.0 KiB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressText(c.done, c.total, c.seconds), c.text);
  }
}

// An empty text means the name is not taken for a segment: one digit after z, no dot, or another
// letter. Dots in folder names stay untouched, and an upper-case Z gives ".ZIP".
TEST(DiagnosisTest, SegmentGivenForTheArchive) {
  struct Case {
    String archive;
    String text;
  } cases[] = {
      {u"a.z01", u"\"a.z01\" is a segment of a split archive: give the \".zip\" file (\"a.zip\")"},
      {u"dir.v1/b.z102", u"\"dir.v1/b.z102\" is a segment of a split archive: give the \".zip\" file (\"dir.v1/b.zip\")"},
      {u"C.Z07", u"\"C.Z07\" is a segment of a split archive: give the \".zip\" file (\"C.ZIP\")"},
      {u"a.zip", u""},
      {u"a.z1", u""},
      {u"z01", u""},
      {u"a.x01", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.archive));
    EXPECT_EQ(SegmentGivenText(c.archive), c.text);
  }
}

TEST(DiagnosisTest, MemberFailuresNameWhatFailed) {
  // This error and the next carry the same number, 0x10B, so only Cause can tell damage from a
  // wrong password.
  EZipError notAuthentic(u"Error reading from \"a.zip\"", 0x10B, u"");
  notAuthentic.Cause = TZipCause::zcNotAuthentic;
  EXPECT_EQ(DiagnoseZipError(notAuthentic, u"a.zip", u"d/x", u"out/d/x"),
            u"member \"d/x\" failed its authentication: it is damaged or altered");
  EZipError password(u"Error reading from \"a.zip\"", 0x10B, u"");
  password.Cause = TZipCause::zcWrongPassword;
  EXPECT_EQ(DiagnoseZipError(password, u"a.zip", u"", u""),
            u"the password is wrong: the member names do not decrypt with it");
  EZipError segment(u"Error reading from \"a.zip\"", 0x124, u"");
  segment.Cause = TZipCause::zcSegmentMissing;
  // The file named in the diagnosis comes from CausePath, not from the archive's own name.
  segment.CausePath = u"a.z02";
  EXPECT_EQ(DiagnoseZipError(segment, u"a.zip", u"x", u"out/x"), u"segment file \"a.z02\" is missing or unreadable");
  // the system's words come from the code at the end of the system message
  EZipError full(u"Error reading from \"a.zip\"", 0x107, u"System error: " + SystemErrorText(112));
  full.Cause = TZipCause::zcCannotWrite;
  // The expected words are fetched for the same code, 112, so the test does not depend on the
  // system's wording.
  EXPECT_EQ(DiagnoseZipError(full, u"a.zip", u"x", u"out/x"), u"cannot write \"out/x\": " + NativeErrorText(112));
}

}  // namespace
}  // namespace kv
