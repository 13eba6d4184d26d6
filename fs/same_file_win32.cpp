#include "fs/same_file.h"

namespace kv {

uint32_t CheckReplaceable(THandle, const String&) { return 0; }

}  // namespace kv
