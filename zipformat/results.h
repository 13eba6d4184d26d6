// The results of the archive path in one vocabulary: what happened (TZipEvent), where it is
// reported (TZipOperation), and the one table that gives each pair its code and message. Every
// code the reader raises in an EZipError, every worker result and every step result is taken
// from here; nothing is masked, offset or numbered anywhere else.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>

#include "platform/safe_format.h"
#include "zipformat/zip_error.h"

namespace kv {

// What can happen on the archive path.
enum class TZipEvent : uint8_t {
  zeNone,                // success
  zeOpenFailed,          // the archive file cannot be opened
  zeBadRecord,           // end record, ZIP64 records or a directory header missing or without signature
  zeBadMethod,           // a compression method other than stored, deflated and AES
  zeNoSuchMember,        // an index outside the member list
  zeNoPassword,          // an encrypted member, and no password or decryptor to read it with
  zeHeaderUnreadable,    // a member's local header not found or unreadable
  zeReadFailed,          // a read failed or delivered fewer bytes than asked
  zeDataDamaged,         // the compressed data are damaged, or end before they should
  zeCrcMismatch,         // the data's CRC-32 differs from the member's
  zeUnexpectedFailure,   // an exception no step handles
  zeWriteFailed,         // a write raised an error (other than a full disk)
  zeDiskFull,            // a short write, or the disk is full
  zeNotAuthentic,        // password check or authentication code failed (names or data)
  zeHeaderMismatch,      // the local header disagrees with the directory entry
  zeOverlap,             // the member's data overlap those of a member already read
  zeBeyondDeclaredSize,  // the data give more than the member declares
  zeCancelled,           // the run was asked to stop
  zeSegmentMissing,      // a segment file is missing or cannot be opened
  zeCreateDestFailed,    // the destination cannot be created (or the reference file opened)
  zeResetAttrFailed,     // an existing destination's attributes cannot be reset
  zeNoDestination,       // neither a destination name nor a destination stream
  zeSourceNotFound,      // the copy's source file, or its data, cannot be found
  zeSourceOpenFailed,    // the copy's source file cannot be opened
  zeRefMissing,          // the reference file of a comparison does not exist
  zeRefOpenFailed,       // the reference file of a comparison cannot be opened
  zeSizesDiffer,         // comparison: the member's size differs from the reference's
  zeContentsDiffer,      // comparison: the contents differ
  zeDecodedReadFailed,   // comparison: reading the decoded member back failed
  zeTimeStepFailed,      // setting the destination's timestamps failed
  zeAttrStepFailed,      // setting the destination's attributes failed
  zeStorageFailed,       // copying the property sets failed
  zeAclFailed,           // copying the access-control list failed
  zeAltStreamsFailed,    // copying the named data streams failed
};

// Where an event is reported. The first five raise EZipError with a message; the others are
// results of steps and workers (a worker's ErrorCode also carries its family, below).
enum class TZipOperation : uint8_t {
  zoOpen,             // TZipRead's constructor: "Error opening"
  zoReadDirectory,    // ReadDirectory: "Error reading from"
  zoExtract,          // ExtractToFile, ExtractToFolder, TestMember: "Error reading from"
  zoExtractToStream,  // ExtractToStream: "Error extracting from"
  zoCompare,          // CompareToFile: "Error comparing file from"
  zoSegmentOpen,      // TZip::OpenSegment and NextSegment
  zoStreamCopy,       // TCopyStreamThread, the gathering copy
  zoWorkerStep,       // the runs and block loops of every TCopyThread
  zoStandaloneUnzip,  // TUnZipThread's own run, where it differs from the worker steps
};

// The family a worker ors into a nonzero result (its ErrorType).
inline constexpr int32_t kCopyFamily = 0x1000;    // TCopyThread, TCopyStreamThread
inline constexpr int32_t kUnzipFamily = 0x3000;   // TUnZipThread
inline constexpr int32_t kMemberFamily = 0x4000;  // TZipReadThread, TZipCompareThread

struct TZipResult {
  int32_t Code;             // the code given to EZipError, or the step's or worker's result
  const char16_t* Message;  // the EZipError message (SafeFormat), null for steps and workers
};

struct TZipResultRow {
  TZipEvent Event;
  uint16_t Operations;      // the operations the row serves, one bit each (ZipOps)
  int32_t Code;
  const char16_t* Message;  // null: the operation's own message
};

constexpr uint16_t ZipOps(std::initializer_list<TZipOperation> ops) {
  uint16_t bits = 0;
  for (TZipOperation op : ops) bits = static_cast<uint16_t>(bits | (1u << static_cast<unsigned>(op)));
  return bits;
}

namespace results_detail {
inline constexpr uint16_t kMemberReads =
    ZipOps({TZipOperation::zoExtract, TZipOperation::zoExtractToStream, TZipOperation::zoCompare});
inline constexpr uint16_t kRaising = ZipOps({TZipOperation::zoReadDirectory}) | kMemberReads;
inline constexpr uint16_t kWorker = ZipOps({TZipOperation::zoWorkerStep});
}  // namespace results_detail

// The table. Where several events share a result in one operation, the result reads back
// (ZipEventOf) as the event of the first of their rows.
inline constexpr TZipResultRow kZipResults[] = {
    // the reader's own operations
    {TZipEvent::zeOpenFailed, ZipOps({TZipOperation::zoOpen}), 0x102, nullptr},
    {TZipEvent::zeBadRecord, ZipOps({TZipOperation::zoReadDirectory}), 0x120, nullptr},
    {TZipEvent::zeBadMethod, ZipOps({TZipOperation::zoReadDirectory}), 0x122, nullptr},
    {TZipEvent::zeNoSuchMember, ZipOps({TZipOperation::zoExtract}), 0x104, nullptr},
    // (an encrypted member refused by index before anything is read, comparisons included)
    {TZipEvent::zeNoPassword, ZipOps({TZipOperation::zoExtract}), 0x10B, kMsgErrorReading},
    // (a worker that finds an encrypted member and no decryptor: the stream extraction, which
    // decrypts nothing, or a comparison of an entry given as such)
    {TZipEvent::zeNoPassword, ZipOps({TZipOperation::zoExtractToStream, TZipOperation::zoCompare}), 0x10B, nullptr},
    {TZipEvent::zeCreateDestFailed, ZipOps({TZipOperation::zoExtract}), 0x201, nullptr},
    {TZipEvent::zeRefOpenFailed, ZipOps({TZipOperation::zoCompare}), 0x201, nullptr},
    {TZipEvent::zeRefMissing, ZipOps({TZipOperation::zoCompare}), 0x20E, nullptr},
    {TZipEvent::zeTimeStepFailed, ZipOps({TZipOperation::zoExtract}), 0x20F, kMsgErrorSettingTimestamps},
    {TZipEvent::zeAttrStepFailed, ZipOps({TZipOperation::zoExtract}), 0x206, kMsgErrorSettingAttributes},
    // what reading the directory or a member meets
    {TZipEvent::zeReadFailed, results_detail::kRaising, 0x104, nullptr},
    {TZipEvent::zeHeaderUnreadable, results_detail::kMemberReads, 0x104, nullptr},
    {TZipEvent::zeDataDamaged, results_detail::kMemberReads, 0x104, nullptr},
    {TZipEvent::zeCrcMismatch, results_detail::kMemberReads, 0x104, nullptr},
    {TZipEvent::zeUnexpectedFailure, results_detail::kMemberReads, 0x104, nullptr},
    {TZipEvent::zeDecodedReadFailed, results_detail::kMemberReads, 0x104, nullptr},
    {TZipEvent::zeWriteFailed, results_detail::kMemberReads, 0x105, nullptr},
    {TZipEvent::zeDiskFull, results_detail::kMemberReads, 0x107, nullptr},
    {TZipEvent::zeNotAuthentic, results_detail::kRaising, 0x10B, nullptr},
    {TZipEvent::zeHeaderMismatch, results_detail::kMemberReads, 0x10B, nullptr},
    {TZipEvent::zeOverlap, results_detail::kMemberReads, 0x10B, nullptr},
    {TZipEvent::zeBeyondDeclaredSize, results_detail::kMemberReads, 0x10B, nullptr},
    {TZipEvent::zeNoDestination, results_detail::kMemberReads, 0x112, nullptr},
    {TZipEvent::zeSizesDiffer, results_detail::kMemberReads, 0x115, nullptr},
    {TZipEvent::zeContentsDiffer, results_detail::kMemberReads, 0x11E, nullptr},
    {TZipEvent::zeSegmentMissing, results_detail::kRaising, 0x124, nullptr},
    {TZipEvent::zeCancelled, results_detail::kMemberReads, 0x180, nullptr},
    // the segment files
    {TZipEvent::zeSegmentMissing, ZipOps({TZipOperation::zoSegmentOpen}), 0x24, nullptr},
    // the gathering copy
    {TZipEvent::zeReadFailed, ZipOps({TZipOperation::zoStreamCopy}), 4, nullptr},
    {TZipEvent::zeUnexpectedFailure, ZipOps({TZipOperation::zoStreamCopy}), 4, nullptr},
    {TZipEvent::zeWriteFailed, ZipOps({TZipOperation::zoStreamCopy}), 5, nullptr},
    {TZipEvent::zeDiskFull, ZipOps({TZipOperation::zoStreamCopy}), 7, nullptr},
    // the workers (before the family is or-ed in)
    {TZipEvent::zeReadFailed, results_detail::kWorker, 0x104, nullptr},
    {TZipEvent::zeHeaderUnreadable, results_detail::kWorker, 0x104, nullptr},
    {TZipEvent::zeDataDamaged, results_detail::kWorker, 0x104, nullptr},
    {TZipEvent::zeCrcMismatch, results_detail::kWorker, 0x104, nullptr},
    {TZipEvent::zeUnexpectedFailure, results_detail::kWorker, 0x104, nullptr},
    {TZipEvent::zeWriteFailed, results_detail::kWorker, 0x105, nullptr},
    {TZipEvent::zeDiskFull, results_detail::kWorker, 0x107, nullptr},
    {TZipEvent::zeNotAuthentic, results_detail::kWorker, 0x10B, nullptr},
    {TZipEvent::zeNoPassword, results_detail::kWorker, 0x10B, nullptr},
    {TZipEvent::zeBeyondDeclaredSize, results_detail::kWorker, 0x10B, nullptr},
    {TZipEvent::zeCancelled, results_detail::kWorker, 0x80, nullptr},
    {TZipEvent::zeCreateDestFailed, results_detail::kWorker, 0x101, nullptr},
    {TZipEvent::zeRefOpenFailed, results_detail::kWorker, 0x102, nullptr},
    {TZipEvent::zeSourceOpenFailed, results_detail::kWorker, 0x102, nullptr},
    {TZipEvent::zeResetAttrFailed, results_detail::kWorker, 0x106, nullptr},
    {TZipEvent::zeRefMissing, results_detail::kWorker, 0x10E, nullptr},
    {TZipEvent::zeSourceNotFound, results_detail::kWorker, 0x10E, nullptr},
    {TZipEvent::zeNoDestination, results_detail::kWorker, 0x112, nullptr},
    {TZipEvent::zeSizesDiffer, results_detail::kWorker, 0x115, nullptr},
    {TZipEvent::zeContentsDiffer, results_detail::kWorker, 0x11E, nullptr},
    {TZipEvent::zeDecodedReadFailed, results_detail::kWorker, 0x304, nullptr},
    {TZipEvent::zeAttrStepFailed, results_detail::kWorker, 0x206, nullptr},
    {TZipEvent::zeTimeStepFailed, results_detail::kWorker, 0x20F, nullptr},
    {TZipEvent::zeStorageFailed, results_detail::kWorker, 0x210, nullptr},
    {TZipEvent::zeAclFailed, results_detail::kWorker, 0x213, nullptr},
    {TZipEvent::zeAltStreamsFailed, results_detail::kWorker, 0x225, nullptr},
    // the standalone unzip: a source that does not begin with a local header
    {TZipEvent::zeHeaderUnreadable, ZipOps({TZipOperation::zoStandaloneUnzip}), 8, nullptr},
};

// The message an operation raises its errors with, where its row names none.
constexpr const char16_t* ZipOperationMessage(TZipOperation op) {
  switch (op) {
    case TZipOperation::zoOpen: return kMsgErrorOpening;
    case TZipOperation::zoReadDirectory:
    case TZipOperation::zoExtract: return kMsgErrorReading;
    case TZipOperation::zoExtractToStream: return kMsgErrorExtracting;
    case TZipOperation::zoCompare: return kMsgErrorComparing;
    default: return nullptr;
  }
}

constexpr bool ZipRowServes(const TZipResultRow& row, TZipOperation op) {
  return (row.Operations & ZipOps({op})) != 0;
}

// The code and message of an event in an operation; zeNone is {0, null}. A pair without a row is
// a fault of the program: a compile error where the pair is a constant, std::logic_error at run
// time.
constexpr TZipResult ZipResult(TZipEvent event, TZipOperation op) {
  if (event == TZipEvent::zeNone) return {0, nullptr};
  for (const TZipResultRow& row : kZipResults) {
    if (row.Event == event && ZipRowServes(row, op))
      return {row.Code, row.Message ? row.Message : ZipOperationMessage(op)};
  }
  throw std::logic_error("no result for this event in this operation");
}

// (The code alone never looks at the message, so that it stays a constant where the message's
// address is not one, as under the undefined-behaviour sanitizer.)
constexpr int32_t ZipCode(TZipEvent event, TZipOperation op) {
  if (event == TZipEvent::zeNone) return 0;
  for (const TZipResultRow& row : kZipResults) {
    if (row.Event == event && ZipRowServes(row, op)) return row.Code;
  }
  throw std::logic_error("no result for this event in this operation");
}

// A step's or worker's result read back as its event: 0 is zeNone; family is what the worker ors
// in (0 for a step). A result the table does not give in that operation reads as
// zeUnexpectedFailure, never as success.
constexpr TZipEvent ZipEventOf(TZipOperation op, int32_t result, int32_t family = 0) {
  if (result == 0) return TZipEvent::zeNone;
  for (const TZipResultRow& row : kZipResults) {
    if (ZipRowServes(row, op) && (row.Code | family) == result) return row.Event;
  }
  return TZipEvent::zeUnexpectedFailure;
}

// The ZipError an EZipError of that event and operation carries (the code with kZipErrorFlag).
constexpr int32_t ZipErrorCode(TZipEvent event, TZipOperation op) { return ZipCode(event, op) | kZipErrorFlag; }

// The codes of the directory scan, which keeps them as its results until it raises one.
inline constexpr int32_t kZipErrRead = ZipCode(TZipEvent::zeReadFailed, TZipOperation::zoReadDirectory);
inline constexpr int32_t kZipErrNoPassword = ZipCode(TZipEvent::zeNotAuthentic, TZipOperation::zoReadDirectory);
inline constexpr int32_t kZipErrBadRecord = ZipCode(TZipEvent::zeBadRecord, TZipOperation::zoReadDirectory);
inline constexpr int32_t kZipErrMethod = ZipCode(TZipEvent::zeBadMethod, TZipOperation::zoReadDirectory);
inline constexpr int32_t kZipErrSegment = ZipCode(TZipEvent::zeSegmentMissing, TZipOperation::zoReadDirectory);

// The EZipError of an event raised by one of the reader's operations, its message filled with args.
EZipError ZipFailure(TZipEvent event, TZipOperation op, std::initializer_list<TVarRec> args,
                     const String& sysErrMsg);

}  // namespace kv
