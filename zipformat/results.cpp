#include "zipformat/results.h"

namespace kv {

EZipError ZipFailure(TZipEvent event, TZipOperation op, std::initializer_list<TVarRec> args,
                     const String& sysErrMsg) {
  const TZipResult result = ZipResult(event, op);
  EZipError error(SafeFormat(result.Message ? result.Message : u"", args), result.Code, sysErrMsg);
  error.Event = event;
  return error;
}

}  // namespace kv
