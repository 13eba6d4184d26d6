#include "cli/unpack_run.h"

namespace kv {

// Seam for the unpacking run, which lands with the archive reader: the driver's checks are
// complete when it is reached.
void RunUnpack(const String&, const RawByteString&, const String&, int32_t) {}

}  // namespace kv
