#include "cli/run_folders.h"

namespace kv {

void TRunFolders::HoldBase(const String& dir) {
  FBase = TDestFolder();
  String level = dir;
  while (!level.empty()) {
    // one trailing delimiter goes, unless it makes a root ("/", "C:\")
    while (level.size() > 1 && IsPathDelimChar(level.back()) && !IsPathDelimChar(level[level.size() - 2]) &&
           !(kHasDrives && level[level.size() - 2] == u':'))
      level.pop_back();
    if (DirectoryExists(level)) {
      if (FBase.Open(level) == 0) FBasePrefix = IncludeTrailingPathDelimiter(level);
      return;
    }
    // the folder it is in, its delimiter kept, so that a root stays one ("/", "C:\")
    size_t cut = level.size();
    while (cut > 0 && !IsPathDelimChar(level[cut - 1])) --cut;
    if (cut == 0) break;
    if (cut == level.size()) return;  // a root that does not exist
    level.resize(cut);
  }
  // a name without a folder: made in the current directory
  if (FBase.Open(u".") == 0) FBasePrefix.clear();
}

void TRunFolders::Clean() {
  if (!FReleased) RemoveMadeFolders(FBase, FBasePrefix, FCreated);
  FCreated.clear();
}

}  // namespace kv
