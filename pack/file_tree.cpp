// Collecting the files to pack (see file_tree.h).
#include "pack/file_tree.h"

#include <algorithm>
#include <map>

#include "fs/file_data.h"
#include "fs/file_times.h"
#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "pack/zip_output.h"

namespace kv {

namespace fsys = std::filesystem;
using zipw::PathText;
using zipw::TextPath;

namespace {

constexpr uint32_t kKeptAttributes = 0x01 | 0x02 | 0x04 | 0x20;  // read-only, hidden, system, archive

// The UTF-8 form of a stored name; fails for text without one (a lone surrogate on Windows).
std::string Utf8Name(const String& name, const String& shown) {
  const std::string utf8 = StringToUtf8(name);
  // The round trip is the test: text that had to be altered to become UTF-8 does not come back the
  // same.
  if (Utf8ToString(utf8) != name) throw PackError(u"the name of " + shown + u" cannot be stored as UTF-8");
  return utf8;
}

// A directory entry's name as text; POSIX names that are not UTF-8 have none.
String EntryText(const fsys::path& p) {
  try {
    return PathText(p);
  } catch (const std::exception&) {
    throw PackError(u"a file name that is not UTF-8 in " + Utf8ToString(p.parent_path().string()) + u": " +
                    Utf8ToString(p.filename().string()));
  }
}

class Collector {
 public:
  Collector(const std::vector<String>& exclude, std::vector<String>& notes) : FNotes(notes) {
    // compared by identity: a name that differs in case on Windows, a hard link or a link to the
    // archive still stands for the archive
    for (const String& e : exclude) {
      TFileIdentity id;
      // A path without an identity, such as an archive not yet created, excludes nothing.
      if (GetFileIdentity(e, true, id)) FExclude.push_back(id);
    }
  }

  void Argument(const String& argument) {
    const fsys::path p = TextPath(argument);
    std::error_code ec;
    // status follows links, so a link given as an argument is walked or packed, unlike a folder
    // link met inside a folder. A failed call gives a status for which exists() is false.
    const fsys::file_status st = fsys::status(p, ec);
    if (!fsys::exists(st)) throw PackError(argument + u" not found");
    const String base = StoredBaseName(argument);
    if (fsys::is_directory(st)) {
      // With an empty base the prefix has no slash either, so stored names never start with "/".
      Folder(p, base.empty() ? std::string() : Utf8Name(base, argument) + "/");
    } else if (fsys::is_regular_file(st)) {
      File(p, argument, Utf8Name(base, argument));
    } else {
      throw PackError(argument + u" is not a file or folder");
    }
  }

  std::vector<PackFile> Take() { return std::move(FFiles); }

 private:
  void Folder(const fsys::path& dir, const std::string& prefix) {
    std::error_code ec;
    std::vector<fsys::directory_entry> entries;
    // The list is complete and the iterator gone before any subfolder is entered, so deep trees do
    // not hold one open directory per level.
    for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) throw PackError(u"cannot read the folder " + PathText(dir) + u": " + Utf8ToString(ec.message()));
    std::vector<std::pair<std::string, fsys::directory_entry>> named;
    // Names are converted before the kind of entry is known: one without a UTF-8 form stops the
    // collection even if the entry would have been left out.
    for (const auto& e : entries) named.emplace_back(Utf8Name(EntryText(e.path().filename()), EntryText(e.path())), e);
    // Directory order is unspecified; sorting by the UTF-8 bytes makes it repeatable, with "C.txt"
    // (0x43) before "a" (0x61).
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, e] : named) {
      const String shown = PathText(e.path());
      const fsys::file_status own = e.symlink_status(ec);
      const fsys::file_status target = e.status(ec);
      if (fsys::is_directory(target)) {
        if (fsys::is_symlink(own)) {
          FNotes.push_back(u"left out " + shown + u": a link to a folder");
        } else {
          // The folder itself gets no PackFile, so an empty one leaves no trace.
          Folder(e.path(), prefix + name + "/");
        }
      } else if (fsys::is_regular_file(target)) {
        File(e.path(), shown, prefix + name);
      } else if (!fsys::exists(target)) {
        FNotes.push_back(u"left out " + shown + u": a link to nothing");
      } else {
        FNotes.push_back(u"left out " + shown + u": not a file");
      }
    }
  }

  void File(const fsys::path& p, const String& shown, const std::string& name) {
    if (!FExclude.empty()) {
      TFileIdentity id;
      if (GetFileIdentity(PathText(p), true, id) &&
          std::find(FExclude.begin(), FExclude.end(), id) != FExclude.end()) {
        return;
      }
    }
    // A link stands for its target: its content, time and attributes.
    std::error_code ec;
    const fsys::path real = fsys::is_symlink(fsys::symlink_status(p, ec)) ? fsys::canonical(p, ec) : p;
    if (ec) throw PackError(u"cannot follow the link " + shown + u": " + Utf8ToString(ec.message()));
    PackFile f;
    f.path = MakeLongPath(ExpandFileName(PathText(real)));
    f.name = name;
    TFileData data;
    if (!GetFileData(f.path, data)) throw PackError(u"cannot read the attributes of " + shown);
    TFileTime local = 0;
    UtcToLocalFileTime(data.TimeStamps.LastWriteTime, local);
    f.dosTime = EncodeDosDateTime(local);
    f.attributes = data.FileAttr & kKeptAttributes;
    f.size = static_cast<uint64_t>(std::max<int64_t>(data.FileSize, 0));
    const auto [it, added] = FNames.emplace(name, shown);
    if (!added) {
      throw PackError(u"two files would be stored as " + Utf8ToString(name) + u": " + it->second + u" and " + shown);
    }
    FFiles.push_back(std::move(f));
  }

  std::vector<TFileIdentity> FExclude;
  std::vector<String>& FNotes;
  std::vector<PackFile> FFiles;
  std::map<std::string, String> FNames;
};

}  // namespace

String StoredBaseName(const String& argument) {
  // A trailing separator survives normalising and leaves the file name empty: "a/b/.." becomes
  // "a/", and the next step takes its parent path, "a".
  fsys::path p = TextPath(argument).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // "dir/sub/"
  if (!p.has_relative_path()) return String();                            // "/", "C:\", "C:"
  const fsys::path last = p.filename();
  if (last == "." || last == "..") return String();
  return PathText(last);
}

std::vector<PackFile> CollectFiles(const std::vector<String>& arguments, const std::vector<String>& exclude,
                                   std::vector<String>& notes) {
  // One collector serves the whole call. Notes are appended to the caller's list, and those made
  // before an exception stay there.
  Collector c(exclude, notes);
  for (const String& a : arguments) c.Argument(a);
  return c.Take();
}

}  // namespace kv
