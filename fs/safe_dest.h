// Writing files below a destination folder that may hold hostile entries: folders are walked
// without following links, a file is written under a staging name and appears under its own name
// only when it is released, and files are told apart by identity rather than by name.
//
// Every function returns a Windows error code (0 = success) or a Boolean with the code as the
// thread's last error, and never raises, except where a comment says so.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fs/paths.h"
#include "platform/file_io.h"
#include "platform/stream.h"
#include "platform/text.h"

#ifndef _WIN32
#include "fs/fd_owner.h"
#endif

namespace kv {

// TFileIdentity, TMadeFolders: fs/paths.h

// The identity of the file an open handle refers to.
bool GetHandleIdentity(THandle h, TFileIdentity& id);
// The identity of the file a name refers to; followLink false looks at a link itself. False with
// the last error set (2 or 3 when there is no such file).
bool GetFileIdentity(const String& name, bool followLink, TFileIdentity& id);

// Whether the system's calls refuse a full path this long: more than 32,767 UTF-16 units in its
// extended-length form on Windows, PATH_MAX (4,096 bytes with the terminating NUL) of UTF-8 on POSIX.
bool FullPathTooLong(const String& fullPath);

// The Windows rule for one path component: false for a device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, any case, with or without an extension), a component holding ':' (a named stream or a
// drive-relative form), and one ending in '.' or ' ' (the system would silently rename it; "." and
// ".." included). Also false for the empty text and for characters Windows never accepts in a name
// (< 0x20, <, >, ", |, ?, *, and the delimiters / and \). A device name is one also with spaces
// before its extension ("nul .txt"), and COM and LPT take the superscript digits 1-3 as well.
// Available on every system for its tests.
bool IsValidWindowsComponent(const String& component);
// Whether every component of a relative name (split at the native delimiter, and at '/' on Windows)
// may be created as a plain file or folder on this system: the Windows rule on Windows builds,
// always true on POSIX, where such names are ordinary. Empty components (doubled or trailing
// delimiters) create nothing and are not looked at.
bool IsPlainMemberName(const String& relativeName);

// One held folder of a walk on Windows and the chain above it (defined there).
struct TFolderNode;

// An open folder below which names are looked up without following links. POSIX: a directory
// descriptor (openat, mkdirat, renameat relative to it). Windows: a chain of open handles from the
// destination down to the folder, each held without delete sharing, so that no folder of the chain
// can be moved, renamed or removed while it is held; a component that is a reparse point is
// refused through its handle. Names below it are then used by the final path of the destination.
class TDestFolder {
 public:
  TDestFolder();
  ~TDestFolder();
  TDestFolder(TDestFolder&& other) noexcept;
  TDestFolder& operator=(TDestFolder&& other) noexcept;
  TDestFolder(const TDestFolder&) = delete;
  TDestFolder& operator=(const TDestFolder&) = delete;

  // Opens a folder as the user named it: links on the way to it are followed (the user chose
  // them). 0, or the system's code (3 when it does not exist, 267 when it is not a folder).
  // Windows: the folder is held, and the names below it are taken from its final path.
  uint32_t Open(const String& path);
  // Opens the folder relativePath (components split at the native delimiter, and at '/' on
  // Windows; empty: this folder again) below this one, one component at a time and without
  // following links, creating missing ones when create is true. Empty and "." components are
  // skipped. Refuses a component that is a symbolic link (on Windows any reparse point, a junction
  // included) with 1921, one that exists and is not a folder with 267, a missing one when create
  // is false with 3. A name with a ".." component (or, on Windows, one that fails
  // IsValidWindowsComponent) is refused with 123 before anything is looked at or created. Costs
  // time linear in the length of relativePath. This folder is left as it was (out may be this
  // folder itself). Windows: this folder keeps the chain of the last walk, and a walk that begins
  // with the same components takes those folders from it without opening them again.
  // created, when given, receives the path of each folder the walk made (parents first).
  uint32_t OpenPath(const String& relativePath, bool create, TDestFolder& out,
                    TMadeFolders* created = nullptr) const;

  bool IsOpen() const;
  // The folder's path as it was opened or walked, ending in the delimiter (on Windows with every
  // '/' turned into '\').
  const String& Path() const { return FPath; }
  // The identity of the entry name (a single component) in this folder, a link not followed.
  // False with 2 when there is none.
  bool EntryIdentity(const String& name, TFileIdentity& id) const;

 private:
  friend class TStagingFile;
  friend THandle HeldFolderHandle(const TDestFolder& folder);
  String FPath;
#ifdef _WIN32
  uint64_t FVolume = 0;  // the volume serial number of the destination, for the folders walked below it
  std::shared_ptr<const TFolderNode> FNode;  // this folder, held; none while not open
  String FSystemPath;                          // its final path in the extended-length form, with '\'
  bool FFinalPathKnown = false;                // the system gave the destination's final path
  mutable std::shared_ptr<const TFolderNode> FLastWalk;  // the deepest folder of the last walk
#else
  ScopedFd FFd;  // the folder, opened for lookups below it
#endif
};

// Removes the folders of made whose paths begin with prefix (the path of base as made's paths
// spell it; empty: base is the current directory), deepest first, each only while it is empty and
// is still the folder that was made: it is found by walking down from base one component at a
// time without following links, its identity must be the one noted when it was made, and it is
// removed relative to the folder it is in (POSIX unlinkat; Windows through its own handle). A
// folder that stays keeps the folders it is in, which are not tried; so does one whose path
// climbs (".."). At most kRemovalWindow folders are held open at a time however deep they lie:
// a walk that has to go up past them walks down from base again.
// POSIX leaves a window: between the look at the entry's identity and unlinkat another process
// may rename the folder away and another empty folder to its name, which is then removed instead.
// Windows has none: the folder is opened, checked and removed through one handle.
void RemoveMadeFolders(const TDestFolder& base, const String& prefix, const TMadeFolders& made);
inline constexpr size_t kRemovalWindow = 64;

// Every staging file's name begins with this.
inline constexpr char16_t kStagingPrefix[] = u".kvstage-";

// A file written in a folder under a staging name of its own, moved to its final name only by
// Release. Until then nothing at the final name is touched.
class TStagingFile : public TStream {
 public:
  // Creates a new file with a unique name in folder: created exclusively (it never replaces
  // anything and follows no link), readable and writable by the owner only while it is written.
  // Raises EWriteFileStreamError (platform/exceptions.h) with the system's code when it cannot be
  // created.
  explicit TStagingFile(const TDestFolder& folder);
  // Removes the staging file unless it was released.
  ~TStagingFile() override;

  // Write-only: Read delivers 0 bytes. Write raises the write error with the system's code
  // (112 for a full disk), like TWriteFileStream.
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  // Closes the file, gives it the permissions of a newly created file (0666 less the umask on
  // POSIX; normal attributes on Windows) and moves it to name in its folder in one step,
  // replacing a file or a link of that name (a link is replaced, never written through; an
  // existing read-only file is replaced, its read-only attribute cleared first on Windows, where
  // the move would otherwise be refused). 0, or the system's code with the staging file removed
  // and whatever was at name left as it was. With KeepExisting the move never replaces anything:
  // 80 (file exists) when something is at name, however late it appeared there, and 50 (not
  // supported) when the file system has no move that refuses to replace.
  uint32_t Release(const String& name);
  // Release that gives the file attributes (FileSetAttr's meaning) through the open file before the
  // move, instead of those of a new file. When they cannot be set the file is still released, with
  // a new file's attributes, and attributesError holds the code (0 when they were set).
  uint32_t Release(const String& name, uint32_t attributes, uint32_t& attributesError);
  // Sets the last-write time from an MS-DOS date-time (local time) through the open file, before it
  // is released. 0 or the code; the file stays as it is either way.
  uint32_t SetDosDateTime(uint32_t dosDateTime);
  // Closes and removes the staging file now (idempotent; the destructor does it too).
  void Discard();
  // Release keeps whatever is at the name, also what appears there while the file is written:
  // POSIX renameat2 with RENAME_NOREPLACE, else a hard link to the name and the staging name
  // unlinked; Windows MoveFileExW without MOVEFILE_REPLACE_EXISTING.
  void KeepExisting(bool keep) { FKeepExisting = keep; }
  // Release of a file that DiscardAllStagingFiles has removed returns 995 (operation aborted), one
  // after Release or Discard 6 (invalid handle).

  // The full path of the staging file while it exists; after Release, the released file's.
  const String& FileName() const { return FFileName; }

 private:
  String FFolderPath;
  String FStagingName;  // the file's own name in the folder
  String FFileName;
  bool FReleased = false;
  bool FKeepExisting = false;
#ifdef _WIN32
  THandle FHandle = kInvalidHandle;
  String FSystemFolder;                             // the folder's final path, for the system's calls
  std::shared_ptr<const TFolderNode> FFolderHeld;  // the folder and those above it, held meanwhile
  THandle Handle() const { return FHandle; }
#else
  ScopedFd FFile;  // the staging file
  ScopedFd FDir;   // a duplicate of the folder's descriptor, for renameat and unlinkat
  THandle Handle() const { return FFile.get(); }
#endif

  // Release with the attributes, when given, set through the handle first.
  uint32_t ReleaseAs(const String& name, const uint32_t* attributes, uint32_t& attributesError);
  // What ReleaseAs asks of each system once the file is taken from the staging list (its lock
  // held): the name checked, the attributes set, the file closed and moved, or removed on failure.
  uint32_t MoveToName(const String& name, const uint32_t* attributes, uint32_t& attributesError);

  friend void DiscardAllStagingFiles();
  // Removes the file while another thread may still write to it (the staging list's lock held):
  // POSIX unlinks its name, Windows marks the open file for deletion.
  void RemoveForInterrupt();
  // Closes the handle and removes the file (the staging list's lock held).
  void CloseAndRemove();
  // Closes what is still open, the folder's descriptor or the held folders included, and removes
  // nothing (the staging list's lock held).
  void CloseHandles();
};

// Removes every staging file still open in this process (the signal path: a run that is
// interrupted calls it before it exits). Safe to call from the main thread at any time, also while
// workers write to their staging files: their writes go on into the removed files, and their
// Release returns 995.
void DiscardAllStagingFiles();

// Test builds only (KAVREK_TEST_HOOKS; elsewhere it does nothing): when the environment variable
// KAVREK_TEST_PLANT_BEFORE_RELEASE holds name, a file "planted" is made at name in folder just
// before a staging file is released to that name, as another process might make one meanwhile.
// The two systems' releases call it; folder is the directory descriptor on POSIX, the folder's
// path for the system's calls on Windows.
#ifdef _WIN32
void PlantBeforeReleaseForTests(const String& systemFolder, const String& name);
#else
void PlantBeforeReleaseForTests(int folder, const String& name);
#endif

// For tests: the staging names the calling thread tries next are drawn from seed (the same seed
// gives the same names again), so that a test can plant something under a name before it is used.
void SeedStagingNames(uint64_t seed);

}  // namespace kv
