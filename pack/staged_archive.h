// An archive written under staging names in its own folder and moved to its names only once it is
// complete: until then nothing at the archive's names is touched, and a failed or interrupted
// write removes its staging files (zip_output.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "pack/zip_output.h"
#include "platform/text.h"

namespace kv {

class StagedArchive {
 public:
  // replace: an archive already at the name (and its segment files) may be replaced.
  StagedArchive(const String& archive, bool replace);

  // Throws PackError when the archive cannot go to its name: its folder is missing, the name is a
  // folder, or (without replace) a file is there already. splitSize > 0 also checks the first
  // segment's name.
  void Check(uint64_t splitSize) const;

  // The archive's files and the segment files of a set already at its name: never packed.
  std::vector<String> ExistingFiles() const;

  // Where the writer puts disk n: "<archive name>.<random>.<n + 1>.tmp" in the archive's folder,
  // created exclusively and flushed before it is closed.
  zipw::DiskTarget Target() const;

  // Moves the written files (disk order; the last holds the end records) to their names: a single
  // file to the archive's name; a set's segments to .z01, .z02, ... first, the last file to the
  // archive's name at the very end. Without replace a name already taken stops the move. On
  // failure the staging files and the files already moved are removed and PackError is thrown.
  // After a replacing move, segment files of an earlier set beyond the new ones are removed.
  void Commit(const std::vector<std::filesystem::path>& written) const;

  // The archive's name for disk n of a set of count files.
  std::filesystem::path FinalName(uint32_t n, uint32_t count) const;

 private:
  // The name shown in messages: disk n's name formed from the archive's name as it was typed.
  String Shown(uint32_t n, uint32_t count) const;

  std::filesystem::path FArchive;
  std::filesystem::path FTyped;
  bool FReplace;
  std::string FTag;  // the random part of the staging names
};

}  // namespace kv
