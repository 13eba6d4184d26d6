/*
 * Builds an EZipError from the result table's code and message, with an empty text where the
 * message is null.
 */
#include "zipformat/results.h"

namespace kv {

EZipError ZipFailure(TZipEvent event, TZipOperation op, std::initializer_list<TVarRec> args,
                     const String& sysErrMsg) {
  const TZipResult result = ZipResult(event, op);
  return EZipError(SafeFormat(result.Message ? result.Message : u"", args), result.Code, sysErrMsg);
}

}  // namespace kv
