// Path texts: the extended-length form, joins, extensions, and the few directory operations the
// program needs. The delimiter is the system's: '\' on Windows, '/' on POSIX; ':' delimits a
// drive on Windows only. Where these functions split a path, Windows also takes '/' as a delimiter
// (IsPathDelimChar); a delimiter they add is always the system's own.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace kv {

#ifdef _WIN32
inline constexpr char16_t PathDelim = u'\\';
inline constexpr char16_t OtherPathDelim = u'/';
inline constexpr bool kHasDrives = true;
#else
inline constexpr char16_t PathDelim = u'/';
inline constexpr char16_t OtherPathDelim = u'\\';
inline constexpr bool kHasDrives = false;
#endif
inline constexpr char16_t DriveDelim = u':';

// Whether c separates path components: the delimiter, and on Windows also '/', which the system
// accepts in typed paths ("./deep/er/out"). On POSIX '\' is an ordinary character.
constexpr bool IsPathDelimChar(char16_t c) { return c == PathDelim || (kHasDrives && c == OtherPathDelim); }

// "\\?\" for drive paths of 248 characters or more, "\\?\UNC\" for network paths; else the path.
// The identity on POSIX.
String MakeLongPath(const String& path);
// The Windows rule itself, available on every system (tests, archive names made on Windows).
String MakeLongPathWindows(const String& path);

String JoinPath(const String& dir, const String& name);
String AddPathDelimiter(const String& dir);  // empty stays empty
String IncludeTrailingPathDelimiter(const String& s);
String ExcludeTrailingPathDelimiter(const String& s);
bool IsPathDelimiter(const String& s, size_t index1);  // 1-based position
String ExtractFilePath(const String& s);  // up to and including the last delimiter (or ':' on Windows)
String ExtractFileName(const String& s);
String RemoveFileExt(const String& fileName);
String ReplaceFileExt(const String& fileName, const String& ext);
// Member names: the other system's separator becomes this system's ('/' -> '\' on Windows,
// '\' -> '/' on POSIX).
String ConvertSlashes(const String& s);
// Whether path begins with prefix as this system compares file names: without regard to case on
// Windows, with regard to case on POSIX (on a case-sensitive file system /out2 is not inside /OUT).
bool PathStartsWith(const String& path, const String& prefix);

// The system temporary directory, always ending in the delimiter. POSIX: $TMPDIR when it names a
// directory, else /tmp.
String GetTempDir();

// The process's current directory, without a trailing delimiter (except for a root).
String GetCurrentDir();

// Absolute form against the current directory, with "." and ".." components resolved as text
// (no links followed).
String ExpandFileName(const String& name);

// Exists checks. FileExists: a file, not a directory; followLink false looks at a link itself.
bool FileExists(const String& name, bool followLink = true);
bool DirectoryExists(const String& name, bool followLink = true);
// Creates a directory with its missing parents. An empty text raises EInOutError "Unable to create
// directory" (code 3). A text without a parent is created in the current directory. False, with the
// last error of the creation that failed, when a level cannot be created. Iterative: looks for the
// deepest existing ancestor from the end, then creates each missing level.
bool ForceDirectories(const String& dir);
// Which file a name or handle refers to: (volume serial number, file index) on Windows,
// (device, inode) on POSIX. All zero: not known.
struct TFileIdentity {
  uint64_t Volume = 0;
  uint64_t Index = 0;
  bool Known() const { return Volume != 0 || Index != 0; }
  friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

// The folders a run made, in the order made (parents first), with the identity each had when it
// was made, for removing them again (RemoveMadeFolders, fs/safe_dest.h). The folders one walk
// makes form a chain, each inside the one before: a chain is kept once, as its deepest path, and
// each folder as the length of its path in it, so that a walk of n levels costs memory in n, not
// in n squared (a member name of 64 KiB can hold 32,000 levels).
class TMadeFolders {
 public:
  // A folder just made; it joins the last chain when it lies inside that chain's deepest folder.
  // id: the folder's identity (none known: the folder is never removed).
  void Add(const String& path, const TFileIdentity& id = {});
  size_t size() const { return FFolders.size(); }
  bool empty() const { return FFolders.empty(); }
  // The path of the i-th folder made.
  String operator[](size_t i) const;
  const TFileIdentity& Identity(size_t i) const { return FFolders[i].Identity; }
  // Whether the i-th folder lies inside the j-th (below it, at any depth).
  bool Inside(size_t i, size_t j) const;
  void clear();

 private:
  struct TFolder {
    size_t Chain;
    size_t Length;
    TFileIdentity Identity;
  };
  std::vector<String> FChains;
  std::vector<TFolder> FFolders;
};

// The same, adding to created each folder it made, in the order made (parents first), with the
// identity of what is at the name just after it was made (a link there is noted as the link).
bool ForceDirectories(const String& dir, TMadeFolders* created);
// One directory creation; false with the last error set.
bool CreateDir(const String& dir);
// Removes an empty directory (rmdir, RemoveDirectoryW): one that is not empty, or not a directory,
// stays; false with the last error set.
bool RemoveDir(const String& dir);

}  // namespace kv
