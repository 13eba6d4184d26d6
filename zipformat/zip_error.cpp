/*
 * Builds the archive exception; OR-ing the flag leaves already flagged codes unchanged.
 */
#include "zipformat/zip_error.h"

namespace kv {

EZipError::EZipError(const String& ErrString, int32_t ErrCode, const String& ASysErrMsg)
    : EInOutError(ErrString), ZipError(ErrCode | kZipErrorFlag), SysErrorMsg(ASysErrMsg) {}

}  // namespace kv
