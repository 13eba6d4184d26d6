// The result table: every event in every operation that reports it gives the code and message
// callers, the console and the exit codes rely on; worker and step results read back as events
// whose codes are those the reader has always raised.
#include <gtest/gtest.h>

#include <stdexcept>

#include "zipformat/results.h"

namespace kv {
namespace {

using E = TZipEvent;
using O = TZipOperation;

// Byte for byte the codes and texts as they have always been; an independent copy on purpose.
constexpr char16_t kOpening[] = u"Error opening \"%s\"";
constexpr char16_t kReading[] = u"Error reading from \"%s\"";
constexpr char16_t kExtracting[] = u"Error extracting from \"%s\"";
constexpr char16_t kComparing[] = u"Error comparing file from \"%s\" to \"%s\"";
constexpr char16_t kTimestamps[] = u"Error setting timestamps of \"%s\"";
constexpr char16_t kAttributes[] = u"Error setting attributes of \"%s\"";

struct Case {
  E event;
  O op;
  int32_t code;
  const char16_t* message;  // null for steps and workers
};

// Every defined code, with the operation that reports it.
const Case kDefined[] = {
    {E::zeOpenFailed, O::zoOpen, 0x102, kOpening},
    {E::zeBadRecord, O::zoReadDirectory, 0x120, kReading},
    {E::zeReadFailed, O::zoReadDirectory, 0x104, kReading},
    {E::zeBadMethod, O::zoReadDirectory, 0x122, kReading},
    {E::zeSegmentMissing, O::zoReadDirectory, 0x124, kReading},
    {E::zeNotAuthentic, O::zoReadDirectory, 0x10B, kReading},
    {E::zeNoSuchMember, O::zoExtract, 0x104, kReading},
    {E::zeNoPassword, O::zoExtract, 0x10B, kReading},
    // a worker's result: an encrypted member and no decryptor (the comparison by index refuses
    // one as the extraction does, "reading")
    {E::zeNoPassword, O::zoCompare, 0x10B, kComparing},
    {E::zeNoPassword, O::zoExtractToStream, 0x10B, kExtracting},
    {E::zeTimeStepFailed, O::zoExtract, 0x20F, kTimestamps},
    {E::zeAttrStepFailed, O::zoExtract, 0x206, kAttributes},
    {E::zeCreateDestFailed, O::zoExtract, 0x201, kReading},
    {E::zeRefOpenFailed, O::zoCompare, 0x201, kComparing},
    {E::zeRefMissing, O::zoCompare, 0x20E, kComparing},
    {E::zeHeaderUnreadable, O::zoExtract, 0x104, kReading},
    {E::zeReadFailed, O::zoExtract, 0x104, kReading},
    {E::zeDataDamaged, O::zoExtract, 0x104, kReading},
    {E::zeCrcMismatch, O::zoExtract, 0x104, kReading},
    {E::zeDecodedReadFailed, O::zoCompare, 0x104, kComparing},
    {E::zeWriteFailed, O::zoExtract, 0x105, kReading},
    {E::zeDiskFull, O::zoExtract, 0x107, kReading},
    {E::zeNotAuthentic, O::zoExtract, 0x10B, kReading},
    {E::zeHeaderMismatch, O::zoExtract, 0x10B, kReading},
    {E::zeOverlap, O::zoExtract, 0x10B, kReading},
    {E::zeBeyondDeclaredSize, O::zoExtract, 0x10B, kReading},
    {E::zeNoDestination, O::zoExtractToStream, 0x112, kExtracting},
    {E::zeNotAuthentic, O::zoExtractToStream, 0x10B, kExtracting},
    {E::zeSizesDiffer, O::zoCompare, 0x115, kComparing},
    {E::zeContentsDiffer, O::zoCompare, 0x11E, kComparing},
    {E::zeSegmentMissing, O::zoExtract, 0x124, kReading},
    {E::zeSegmentMissing, O::zoCompare, 0x124, kComparing},
    {E::zeCancelled, O::zoExtract, 0x180, kReading},
    {E::zeCancelled, O::zoCompare, 0x180, kComparing},
    {E::zeSegmentMissing, O::zoSegmentOpen, 0x24, nullptr},
    {E::zeReadFailed, O::zoStreamCopy, 4, nullptr},
    {E::zeWriteFailed, O::zoStreamCopy, 5, nullptr},
    {E::zeDiskFull, O::zoStreamCopy, 7, nullptr},
    {E::zeReadFailed, O::zoWorkerStep, 0x104, nullptr},
    {E::zeHeaderUnreadable, O::zoWorkerStep, 0x104, nullptr},
    {E::zeCrcMismatch, O::zoWorkerStep, 0x104, nullptr},
    {E::zeDataDamaged, O::zoWorkerStep, 0x104, nullptr},
    {E::zeUnexpectedFailure, O::zoWorkerStep, 0x104, nullptr},
    {E::zeWriteFailed, O::zoWorkerStep, 0x105, nullptr},
    {E::zeDiskFull, O::zoWorkerStep, 0x107, nullptr},
    {E::zeNotAuthentic, O::zoWorkerStep, 0x10B, nullptr},
    {E::zeNoPassword, O::zoWorkerStep, 0x10B, nullptr},
    {E::zeBeyondDeclaredSize, O::zoWorkerStep, 0x10B, nullptr},
    {E::zeCancelled, O::zoWorkerStep, 0x80, nullptr},
    {E::zeCreateDestFailed, O::zoWorkerStep, 0x101, nullptr},
    {E::zeSourceOpenFailed, O::zoWorkerStep, 0x102, nullptr},
    {E::zeRefOpenFailed, O::zoWorkerStep, 0x102, nullptr},
    {E::zeResetAttrFailed, O::zoWorkerStep, 0x106, nullptr},
    {E::zeSourceNotFound, O::zoWorkerStep, 0x10E, nullptr},
    {E::zeRefMissing, O::zoWorkerStep, 0x10E, nullptr},
    {E::zeNoDestination, O::zoWorkerStep, 0x112, nullptr},
    {E::zeSizesDiffer, O::zoWorkerStep, 0x115, nullptr},
    {E::zeContentsDiffer, O::zoWorkerStep, 0x11E, nullptr},
    {E::zeDecodedReadFailed, O::zoWorkerStep, 0x304, nullptr},
    {E::zeAttrStepFailed, O::zoWorkerStep, 0x206, nullptr},
    {E::zeTimeStepFailed, O::zoWorkerStep, 0x20F, nullptr},
    {E::zeStorageFailed, O::zoWorkerStep, 0x210, nullptr},
    {E::zeAclFailed, O::zoWorkerStep, 0x213, nullptr},
    {E::zeAltStreamsFailed, O::zoWorkerStep, 0x225, nullptr},
    {E::zeHeaderUnreadable, O::zoStandaloneUnzip, 8, nullptr},
};

TEST(ZipResults, EveryDefinedCodeAndMessage) {
  for (const Case& c : kDefined) {
    SCOPED_TRACE(testing::Message() << "event " << static_cast<int>(c.event) << ", operation "
                                    << static_cast<int>(c.op));
    const TZipResult r = ZipResult(c.event, c.op);
    EXPECT_EQ(r.Code, c.code);
    if (c.message) {
      ASSERT_NE(r.Message, nullptr);
      EXPECT_EQ(String(r.Message), String(c.message));
      // the exception as raised: the code with 0x4000, the message filled in
      const EZipError e = ZipFailure(c.event, c.op, {u"a.zip", u"ref.txt"}, u"why");
      EXPECT_EQ(e.ZipError, c.code | 0x4000);
      EXPECT_EQ(e.ZipError, ZipErrorCode(c.event, c.op));
      EXPECT_EQ(e.SysErrorMsg, u"why");
      EXPECT_EQ(e.Message(), SafeFormat(c.message, {u"a.zip", u"ref.txt"}));
    } else {
      EXPECT_EQ(r.Message, nullptr);
    }
  }
  EXPECT_EQ(ZipResult(E::zeNone, O::zoExtract).Code, 0);
  // a pair the program never reports is no silent 0
  EXPECT_THROW(ZipResult(E::zeOpenFailed, O::zoCompare), std::logic_error);
  EXPECT_THROW(ZipResult(E::zeStorageFailed, O::zoExtract), std::logic_error);
}

TEST(ZipResults, WorkerAndStepResultsReadBackAsTheCodesTheReaderRaises) {
  struct Back {
    O op;
    int32_t result;  // as the worker's ErrorCode or the step gives it
    int32_t family;
    int32_t extract;  // the code ExtractToFile then raises
  } cases[] = {
      {O::zoWorkerStep, 0x4104, kMemberFamily, 0x104},  {O::zoWorkerStep, 0x4105, kMemberFamily, 0x105},
      {O::zoWorkerStep, 0x4107, kMemberFamily, 0x107},  {O::zoWorkerStep, 0x410B, kMemberFamily, 0x10B},
      {O::zoWorkerStep, 0x4112, kMemberFamily, 0x112},  {O::zoWorkerStep, 0x4115, kMemberFamily, 0x115},
      {O::zoWorkerStep, 0x411E, kMemberFamily, 0x11E},  {O::zoWorkerStep, 0x4080, kMemberFamily, 0x180},
      {O::zoWorkerStep, 0x4304, kMemberFamily, 0x104},  // reading the decoded data back: a read failure
      {O::zoWorkerStep, 0x3104, kUnzipFamily, 0x104},   {O::zoStreamCopy, 0x1004, kCopyFamily, 0x104},
      {O::zoStreamCopy, 0x1005, kCopyFamily, 0x105},    {O::zoStreamCopy, 0x1007, kCopyFamily, 0x107},
      {O::zoStreamCopy, 4, 0, 0x104},                   {O::zoSegmentOpen, 0x24, 0, 0x124},
      // a result no row gives is a failure all the same
      {O::zoWorkerStep, 0x4199, kMemberFamily, 0x104},  {O::zoWorkerStep, 0x104, kMemberFamily, 0x104},
  };
  for (const Back& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "result 0x" << c.result);
    const TZipEvent event = ZipEventOf(c.op, c.result, c.family);
    EXPECT_EQ(ZipCode(event, O::zoExtract), c.extract);
  }
  EXPECT_EQ(ZipEventOf(O::zoWorkerStep, 0, kMemberFamily), E::zeNone);
  // of the events that share a result, the one it reads back as comes first
  EXPECT_EQ(ZipEventOf(O::zoWorkerStep, 0x410B, kMemberFamily), E::zeNotAuthentic);
  EXPECT_EQ(ZipEventOf(O::zoWorkerStep, 0x4104, kMemberFamily), E::zeReadFailed);
}

TEST(ZipResults, EveryMemberWorkerResultHasACodeInEveryMemberOperation) {
  // what a member worker handed a source and a destination stream can end with (its block loops,
  // its member step, an exception no step handles)
  const int32_t results[] = {0x104, 0x105, 0x107, 0x10B, 0x112, 0x115, 0x11E, 0x304, 0x80};
  for (int32_t result : results) {
    const TZipEvent event = ZipEventOf(O::zoWorkerStep, result | kMemberFamily, kMemberFamily);
    for (O op : {O::zoExtract, O::zoExtractToStream, O::zoCompare}) {
      SCOPED_TRACE(testing::Message() << std::hex << "result 0x" << result << ", operation " << static_cast<int>(op));
      ASSERT_NO_THROW(ZipResult(event, op));
      // the reader's code is the worker's result without its family, in the reader's range
      EXPECT_EQ(ZipCode(event, op), 0x100 + (result & 0xFF));
    }
  }
}

}  // namespace
}  // namespace kv
