#include "cli/run_folders.h"

#include "fs/paths.h"

namespace kv {

namespace {

// Whether path names something inside folder (both as the walk noted them).
bool IsInside(const String& path, const String& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         IsPathDelimChar(path[folder.size()]);
}

}  // namespace

void TRunFolders::Clean() {
  if (!FReleased) {
    // Made after its parent, so the reverse order is deepest first. A folder that stays keeps every
    // folder it is in from being empty: those are not tried, so a deep chain that cannot go costs
    // no attempt per level (nor a look at each, which a system may not manage by such a path).
    const String* stays = nullptr;
    for (auto folder = FCreated.rbegin(); folder != FCreated.rend(); ++folder) {
      if (stays && IsInside(*stays, *folder)) continue;
      if (!RemoveDir(*folder)) stays = &*folder;
    }
  }
  FCreated.clear();
}

}  // namespace kv
