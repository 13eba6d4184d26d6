// The programs' entry point, one per system: main on POSIX, where the UTF-8 arguments are decoded
// (an invalid sequence becomes U+FFFD), and wmain on Windows, where they arrive as UTF-16. A
// program links the object library kv_program_entry and defines ProgramMain.
#pragma once

#include <vector>

#include "platform/text.h"

namespace kv {

// The program itself: its arguments without the program's own name; returns the exit code.
int ProgramMain(const std::vector<String>& args);

}  // namespace kv
