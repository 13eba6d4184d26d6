// The folders a run creates itself, removed again when the run releases no member.
#pragma once

#include "fs/paths.h"

namespace kv {

class TRunFolders {
 public:
  TRunFolders() = default;
  // Removes the folders unless a member was released (see Clean).
  ~TRunFolders() { Clean(); }
  TRunFolders(const TRunFolders&) = delete;
  TRunFolders& operator=(const TRunFolders&) = delete;

  // Where the calls that create folders note each one they made (parents before children).
  TMadeFolders* Created() { return &FCreated; }
  // A member was released under its name: every folder stays.
  void MemberReleased() { FReleased = true; }
  bool AnyReleased() const { return FReleased; }
  // Unless a member was released: removes the noted folders, deepest first, each only when it is
  // empty (a folder that holds anything, or cannot be removed, stays, and so do the folders it is
  // in, which are not tried). Then forgets them.
  void Clean();

 private:
  TMadeFolders FCreated;
  bool FReleased = false;
};

}  // namespace kv
