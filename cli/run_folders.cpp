#include "cli/run_folders.h"

#include <optional>

#include "fs/paths.h"

namespace kv {

void TRunFolders::Clean() {
  if (!FReleased) {
    // Made after its parent, so the reverse order is deepest first. A folder that stays keeps every
    // folder it is in from being empty: those are not tried, so a deep chain that cannot go costs
    // no attempt per level (nor a look at each, which a system may not manage by such a path).
    std::optional<size_t> stays;
    for (size_t folder = FCreated.size(); folder-- > 0;) {
      if (stays && FCreated.Inside(*stays, folder)) continue;
      if (!RemoveDir(FCreated[folder])) stays = folder;
    }
  }
  FCreated.clear();
}

}  // namespace kv
