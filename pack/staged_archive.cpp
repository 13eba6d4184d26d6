// Writing an archive under staging names (see staged_archive.h).
#include "pack/staged_archive.h"

#include <cstdio>
#include <random>

#include "fs/paths.h"
#include "pack/file_tree.h"
#include "pack/zip_writer.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace kv {

namespace fsys = std::filesystem;
using zipw::PathText;
using zipw::TextPath;

StagedArchive::StagedArchive(const String& archive, bool replace)
    : FArchive(TextPath(MakeLongPath(ExpandFileName(archive)))), FTyped(TextPath(archive)), FReplace(replace) {
  std::random_device rd;
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
  FTag = tag;
}

String StagedArchive::Shown(uint32_t n, uint32_t count) const {
  return PathText(n + 1 == count ? FTyped : zipw::SegmentPath(FTyped, n));
}

void StagedArchive::Check(uint64_t splitSize) const {
  std::error_code ec;
  if (!fsys::is_directory(FArchive.parent_path(), ec))
    throw PackError(u"the folder for " + PathText(FTyped) + u" does not exist");
  // the archive itself, and for a split set its first segment
  struct Name {
    fsys::path path;
    String shown;
  };
  std::vector<Name> names{{FArchive, PathText(FTyped)}};
  if (splitSize > 0) names.push_back({zipw::SegmentPath(FArchive, 0), PathText(zipw::SegmentPath(FTyped, 0))});
  for (const Name& name : names) {
    const fsys::file_status st = fsys::symlink_status(name.path, ec);
    if (fsys::is_directory(st)) throw PackError(name.shown + u" is a folder");
    if (fsys::exists(st) && !FReplace) throw PackError(name.shown + u" exists already (-f replaces it)");
  }
}

std::vector<String> StagedArchive::ExistingFiles() const {
  std::vector<String> files;
  std::error_code ec;
  if (fsys::exists(FArchive, ec)) files.push_back(PathText(FArchive));
  for (uint32_t n = 0; n < 0xFFFF && fsys::exists(zipw::SegmentPath(FArchive, n), ec); ++n)
    files.push_back(PathText(zipw::SegmentPath(FArchive, n)));
  return files;
}

zipw::DiskTarget StagedArchive::Target() const {
  zipw::DiskTarget t;
  const fsys::path folder = FArchive.parent_path();
  const std::u16string base = FArchive.filename().u16string() + u"." + std::u16string(FTag.begin(), FTag.end()) + u".";
  t.file = [folder, base](uint32_t disk) {
    const std::string n = std::to_string(disk + 1);
    return folder / fsys::path(base + std::u16string(n.begin(), n.end()) + u".tmp");
  };
  t.createNew = true;
  t.sync = true;
  return t;
}

fsys::path StagedArchive::FinalName(uint32_t n, uint32_t count) const {
  return n + 1 == count ? FArchive : zipw::SegmentPath(FArchive, n);
}

void StagedArchive::Commit(const std::vector<fsys::path>& written) const {
  const uint32_t count = static_cast<uint32_t>(written.size());
  for (uint32_t n = 0; n < count; ++n) {
    const fsys::path name = FinalName(n, count);
    if (MoveFileW_(PathText(written[n]), PathText(name), FReplace)) continue;
    const uint32_t error = GetLastOsError();
    // Files moved so far are new, or replaced files of the same name: the set is incomplete
    // without the rest, so they go, and so do the staging files not yet moved.
    for (uint32_t k = 0; k < count; ++k) DeleteFileW_(PathText(k < n ? FinalName(k, count) : written[k]));
    if (error == kErrorAlreadyExists || error == kErrorFileExists)
      throw PackError(Shown(n, count) + u" exists already (-f replaces it)");
    throw PackError(u"cannot move the archive to " + Shown(n, count) + u": " +
                    SystemErrorText(static_cast<int32_t>(error)));
  }
  if (FReplace) {
    // Segment files of the set that was replaced, beyond the new one's, belong to nothing now.
    std::error_code ec;
    for (uint32_t n = count - 1; n < 0xFFFF; ++n) {
      const fsys::path old = zipw::SegmentPath(FArchive, n);
      if (!fsys::exists(old, ec) || !DeleteFileW_(PathText(old))) break;
    }
  }
}

}  // namespace kv
