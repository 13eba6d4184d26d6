// The program's main routine, apart from the OS entry point: the three argument checks and the
// hand-over to the unpacking run. Returns the exit code; exceptions pass to the caller.
#pragma once

#include <vector>

#include "platform/text.h"

namespace kv {

int RunKavrek(const std::vector<String>& args);

// The report of an exception that ends the program (standard error).
String UnhandledExceptionText(const std::exception& e);

}  // namespace kv
