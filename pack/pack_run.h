// kavrek-pack's main routine apart from the OS entry point: the arguments, the files, the
// archive written under staging names and moved to its name, the messages. Returns the exit code:
// 0 packed, 1 failed (the reason on standard error, no archive written), 2 the arguments make no
// sense (the reason and the usage on standard error) or the password has characters its code
// page cannot hold, 130/143 interrupted (nothing left behind).
#pragma once

#include <vector>

#include "platform/text.h"

namespace kv {

int RunPack(const std::vector<String>& args);

}  // namespace kv
