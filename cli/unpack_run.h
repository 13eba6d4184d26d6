// The unpacking run: reads the archive directory, asks for confirmation and extracts every
// encrypted member into the destination directory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace kv {

class TRunFolders;

// Exit codes of the program. Scripts tell the outcomes apart by them.
enum : int {
  kExitSuccess = 0,       // every member the run tried was extracted, or only the usage was shown
  kExitException = 1,     // an unexpected failure, reported on standard error
  kExitFailure = 2,       // a reported failure: a driver message or an archive error line
  kExitNotConfirmed = 3,  // the question was not answered with Y
};

// Where a member goes: the folder below the destination directory (relative, native delimiters,
// "." and ".." resolved; empty for the directory itself) and the file's own name in it.
struct TMemberPlace {
  String Folder;
  String Name;
};
// The place of destFile (JoinPath(destDir, member name)) below destDir; false when it is not
// inside destDir (the member is then skipped).
bool PlaceInDirectory(const String& destDir, const String& destFile, TMemberPlace& place);

// A member name as it may be shown on the console: every control character (U+0000-U+001F,
// U+007F-U+009F) and every bidirectional control (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) becomes "?", so that a name cannot move the cursor, erase earlier lines or
// reorder what is shown. The file on disk keeps its real name.
String ShowableName(const String& name);

// What the options change in the unpacking run.
struct TUnpackOptions {
  bool AssumeYes = false;           // answer the question with Y without reading a key
  bool NoOverwrite = false;         // keep a file that exists and skip its member
  bool KeepGoing = false;           // after a failed member go on with the next one
  std::vector<String> Selectors;    // names that select members (none: every member)
  int32_t Jobs = 0;                 // threads that derive keys at once; 0: the processors allowed
};

// Runs the unpacking and returns the exit code (kExitSuccess, kExitFailure after an archive error
// line, a selector that matched nothing or failed members with KeepGoing, kExitNotConfirmed, or
// 128 + the signal's number when interrupted). With AssumeYes the dialogue is shown as if Y had
// been typed. folders, when given, notes the folders the run creates and each member it releases.
int RunUnpack(const String& archive, const RawByteString& password, const String& destDir, int32_t keyMode,
              const TUnpackOptions& options, TRunFolders* folders = nullptr);
inline int RunUnpack(const String& archive, const RawByteString& password, const String& destDir, int32_t keyMode,
                     bool assumeYes = false, TRunFolders* folders = nullptr) {
  TUnpackOptions options;
  options.AssumeYes = assumeYes;
  return RunUnpack(archive, password, destDir, keyMode, options, folders);
}

}  // namespace kv
