#include "cli/run_folders.h"

#include "fs/paths.h"

namespace kv {

void TRunFolders::Clean() {
  if (!FReleased) {
    // made after its parent, so the reverse order is deepest first
    for (auto folder = FCreated.rbegin(); folder != FCreated.rend(); ++folder) RemoveDir(*folder);
  }
  FCreated.clear();
}

}  // namespace kv
