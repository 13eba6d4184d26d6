#include "workers/unzip_thread.h"

namespace kv {

// The standalone unzip lands with the plain file copy; until then its run reports "not
// implemented" (120) instead of doing nothing.
int TUnZipThread::StandaloneUnzip() { return 0x78; }

}  // namespace kv
