// EZipError, the exception by which every archive operation reports failure, and its messages.
#pragma once

#include <cstdint>

#include "platform/exceptions.h"
#include "platform/text.h"

namespace kv {

// The message texts (filled with SafeFormat).
inline constexpr char16_t kMsgErrorOpening[] = u"Error opening \"%s\"";
inline constexpr char16_t kMsgErrorReading[] = u"Error reading from \"%s\"";
inline constexpr char16_t kMsgErrorExtracting[] = u"Error extracting from \"%s\"";
inline constexpr char16_t kMsgErrorSettingAttributes[] = u"Error setting attributes of \"%s\"";
inline constexpr char16_t kMsgErrorSettingTimestamps[] = u"Error setting timestamps of \"%s\"";
inline constexpr char16_t kMsgErrorComparing[] = u"Error comparing file from \"%s\" to \"%s\"";

// What the constructor adds to every code (the codes themselves: zipformat/results.h).
inline constexpr int32_t kZipErrorFlag = 0x4000;

// What happened (zipformat/results.h: the event gives the code and message of each operation).
enum class TZipEvent : uint8_t;

// What an archive error means to the person running the program, where the code alone does not
// tell it (a code such as 0x10B stands for several). Code and message stay as they are.
enum class TZipCause : uint8_t {
  zcUnknown,
  zcWrongPassword,   // a name's or a member's password check does not match
  zcNotAuthentic,    // a name or a member failed its authentication code
  zcHeaderMismatch,  // a member's local header disagrees with its directory entry
  zcOverlap,         // a member's stored data overlap those of a member already extracted
  zcSegmentMissing,  // CausePath: the segment file that is missing or cannot be opened
  zcCannotWrite,     // the destination could not be written; SysErrorMsg holds the system's code
  zcIsArchive,       // the destination is the archive or one of its segment files
  zcStoredTooShort,  // an encrypted member's stored data are too short for the encryption's header and code
};

class EZipError : public EInOutError {
 public:
  // Message := ErrString, ZipError := ErrCode or 0x4000, SysErrorMsg := ASysErrMsg; SysError 0.
  EZipError(const String& ErrString, int32_t ErrCode, const String& ASysErrMsg);
  const char* ClassName() const noexcept override { return "EZipError"; }

  int32_t ZipError;
  int32_t SysError = 0;
  String SysErrorMsg;
  // The event the code was derived from (none: an error made from a code alone) and its cause: what
  // the code stands for, where several events share one code (0x10B: a wrong password, data that
  // are not authentic, a local header that disagrees, ...).
  TZipEvent Event{};
  TZipCause Cause = TZipCause::zcUnknown;
  String CausePath;
};

}  // namespace kv
