// Test helpers that reach the system directly: named streams, access permissions, property sets,
// symbolic links, a limit on the size of written files.
// Built only for the tests (library kv_fs_testsupport).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kv::test {

// Named data streams: "file:stream" on Windows, the extended attribute "user.stream" on POSIX.
uint32_t WriteNamedStream(const String& file, const String& stream, const std::string& data);
uint32_t ReadNamedStream(const String& file, const String& stream, std::string& data);
// Empty when files in dir can carry named streams that the stream enumeration reports; otherwise
// why not (a reason for GTEST_SKIP, naming the call that is missing).
std::string NamedStreamsUnavailable(const String& dir);

// Gives file an access entry beyond the owner's (Windows: a DACL with an extra entry for everyone;
// POSIX: an access ACL with an entry for user 65534).
uint32_t GrantExtraAccess(const String& file);
// Takes every access away (Windows: an empty protected DACL; POSIX: mode 000).
uint32_t DenyAllAccess(const String& file);
// The permission bits (POSIX; Windows: nothing is done and 120 returned).
uint32_t SetPermissionBits(const String& file, unsigned mode);
// A comparable description of file's access permissions (Windows: the DACL in SDDL; POSIX: the
// permission bits and the access ACL as stored).
std::string AccessText(const String& file);

// A compound file with a summary-information property set holding title (Windows; 120 on POSIX),
// and the title read back. HRESULTs.
uint32_t CreateStorageWithTitle(const String& file, const std::string& title);
uint32_t ReadStorageTitle(const String& file, std::string& title);

// Makes a symbolic link at link that leads to target (a relative target is taken from link's
// folder). Empty on success, else why not (a reason for GTEST_SKIP). Windows: CreateSymbolicLinkW,
// unprivileged creation allowed, and the link must then be there.
std::string MakeSymbolicLink(const String& link, const String& target);

bool RunningUnderWine();

// What another program meets when it moves a folder to a new name (MoveFileExW; rename) or removes
// it (RemoveDirectoryW; rmdir): 0 when it was done, else the system's code.
uint32_t TryMoveFolder(const String& from, const String& to);
// A junction (a mount-point reparse point) at link, a new folder, leading to the folder target, a
// full path (Windows only: 50 elsewhere). 0, or the system's code; 120 when the call claims
// success and leaves no reparse point.
uint32_t MakeJunction(const String& link, const String& target);
uint32_t TryRemoveFolder(const String& folder);

// Removes the chain top/a/a/.../a, levels deep, and the files named at its bottom, from the bottom
// up and however long its full path is (POSIX steps down through the current directory, Windows
// uses the extended-length form; top is a drive path there). False when something could not be
// removed.
bool RemoveFolderChain(const String& top, int levels, const std::vector<String>& filesAtTheBottom);

// A symbolic link at link to target (POSIX: symlink; Windows: CreateSymbolicLinkW, a directory link
// when directory is true). 0, or the system's code; on Windows 120 when the call claims success and
// leaves no reparse point (Wine).
uint32_t MakeSymbolicLink(const String& link, const String& target, bool directory);

// Limits the size of the files this process writes to bytes until the object goes, so that a write
// beyond it fails with 112 (POSIX: RLIMIT_FSIZE, SIGXFSZ ignored meanwhile; its failure is EFBIG).
// Active() is false where that cannot be done (Windows). Output written to files while it is
// active may be cut short: keep checks outside its scope.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(uint64_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
  bool Active() const { return FActive; }

 private:
  bool FActive = false;
  uint64_t FOldLimit = 0;
  void (*FOldHandler)(int) = nullptr;
};

}  // namespace kv::test
