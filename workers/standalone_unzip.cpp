/*
 * Unpacks a zip file's first member by opening the streams, reading its header and extracting it;
 * success ends in the shared copy finish, a failed step in releasing the streams and returning its
 * code.
 */
#include <memory>

#include "crypto/encryption.h"
#include "workers/unzip_thread.h"
#include "zipformat/format.h"
#include "zipformat/probe.h"
#include "zipformat/write_streams.h"

namespace kv {

int TUnZipThread::StandaloneUnzip() {
  int code = OpenCopyStreams(TStreamsFor::StandaloneUnzip);
  if (code == 0) {
    // The member whose local header begins the source.
    TZipFileInfo info;
    if (!ReadLocalHeader(*sSource, info)) {
      code = ZipCode(TZipEvent::zeHeaderUnreadable, TZipOperation::zoStandaloneUnzip);
    } else {
      // The member's own key mode replaces the one the caller set.
      if ((info.Flag & kFlagEncrypted) != 0 && FCrypting) FCrypting->SetKeyMode(info.KeyMode);
      code = ExtractMemberFrom(*sSource, info, sDest);
    }
  }
  if (code == 0) return FinishCopyFromSource(false, false, FCopyAcl);
  ReleaseStreams();
  return code;
}

}  // namespace kv
