// A password that is not typed on the command line: read from the terminal without echo, or the
// first line of standard input when that is not a terminal. And the program's own copy of its
// arguments, where a password typed on the command line is overwritten once it has been taken,
// so that other users' process lists no longer show it.
#pragma once

#include <cstddef>

#include "platform/text.h"

namespace kv {

// Writes prompt on the terminal, reads one line with echo off and ends the line. False with the
// reason when there is no terminal or the read fails (end of input included).
bool ReadPasswordFromTerminal(const String& prompt, String& password, String& error);

// The first line of standard input, without its line end (UTF-8; on Windows text that is no valid
// UTF-8 is taken in the ANSI code page). False with the reason when nothing could be read.
bool ReadPasswordFromStdin(String& password, String& error);

// Called by the POSIX entry point with main's own arguments; ignored elsewhere.
void KeepArgumentMemory(int argc, char** argv);
// Overwrites argument index (0: the first after the program's name) in the process's argument
// memory, where the system shows it to others (POSIX); nothing on Windows or when not kept.
void OverwriteArgument(size_t index);

}  // namespace kv
