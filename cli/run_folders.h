// The folders a run creates itself, removed again when the run releases no member.
#pragma once

#include "fs/paths.h"
#include "fs/safe_dest.h"

namespace kv {

class TRunFolders {
 public:
  TRunFolders() = default;
  // Removes the folders unless a member was released (see Clean).
  ~TRunFolders() { Clean(); }
  TRunFolders(const TRunFolders&) = delete;
  TRunFolders& operator=(const TRunFolders&) = delete;

  // Holds the folder nearest to dir that exists (dir itself when it does; links on the way
  // followed, as the user named it), from which Clean walks down to the folders made below it. To
  // be called before anything on the way to dir is made. Without it Clean removes nothing.
  void HoldBase(const String& dir);
  // Where the calls that create folders note each one they made (parents before children).
  TMadeFolders* Created() { return &FCreated; }
  // A member was released under its name: every folder stays.
  void MemberReleased() { FReleased = true; }
  bool AnyReleased() const { return FReleased; }
  // Unless a member was released: removes the noted folders, deepest first, each only when it is
  // empty and still the folder that was made, walking down from the base without following links
  // (RemoveMadeFolders: a folder that holds anything, or cannot be removed, stays, and so do the
  // folders it is in, which are not tried). Then forgets them.
  void Clean();

 private:
  TDestFolder FBase;
  String FBasePrefix;  // the base's path as the noted folders' paths begin with it
  TMadeFolders FCreated;
  bool FReleased = false;
};

}  // namespace kv
