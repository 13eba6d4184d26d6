#include "workers/copy_thread.h"

namespace kv {

// The plain file copy lands separately; until then a copy worker's own run reports "not
// implemented" (120) instead of doing nothing.
int TCopyThread::PlainCopy() { return 0x78; }

}  // namespace kv
