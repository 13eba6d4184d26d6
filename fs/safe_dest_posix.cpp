#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "fs/staging_list.h"
#include "fs/stat_posix.h"
#include "platform/errors.h"
#include "platform/exceptions.h"

namespace kv {

namespace {

// A folder is opened for lookups only where the system allows it, so that a folder the user may
// search and write but not list is still a destination.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The permissions of a newly created file, 0666 less the umask. The umask is read once, while the
// program starts and runs no other thread yet: reading it means setting it, and another thread
// creating a file at that moment would get the wrong permissions. A program that changes its umask
// later is not expected.
mode_t ReadUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}
const mode_t kNewFileMode = 0666 & ~ReadUmask();

uint32_t Fail(uint32_t code) {
  SetLastOsError(code);
  return code;
}

uint32_t FailWithErrno(int err) { return SetLastErrorFromErrno(err); }

ScopedFd Dup(const ScopedFd& fd) { return ScopedFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)); }

// Opens the folder name below dirFd without following a link, creating it first when create is
// true and it is missing. The folder, or none with code set. In a folder this walk has just made
// (dirIsNew) the entry is created without looking first; isNew tells whether this call made it.
ScopedFd OpenComponent(int dirFd, const std::string& name, bool create, bool dirIsNew, uint32_t& code, bool& isNew) {
  isNew = create && dirIsNew && ::mkdirat(dirFd, name.c_str(), 0777) == 0;
  // Another process may create or remove the entry between the calls: a few rounds settle it.
  for (int round = 0; round < 8; ++round) {
    int fd;
    do {
      fd = ::openat(dirFd, name.c_str(), kFolderFlags | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return ScopedFd(fd);
    const int err = errno;
    if (err == ENOENT) {
      if (!create) {
        code = kErrorPathNotFound;
        return ScopedFd();
      }
      isNew = ::mkdirat(dirFd, name.c_str(), 0777) == 0;
      if (isNew || errno == EEXIST) continue;
      code = ErrnoToWinError(errno);
      return ScopedFd();
    }
    isNew = false;
    if (err == ELOOP || err == ENOTDIR) {
      struct stat st;
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
          code = kErrorCantResolveFilename;
          return ScopedFd();
        }
        if (!S_ISDIR(st.st_mode)) {
          code = kErrorDirectory;
          return ScopedFd();
        }
        continue;  // it has become a folder meanwhile
      }
      if (errno == ENOENT) continue;
    }
    code = ErrnoToWinError(err);
    return ScopedFd();
  }
  code = kErrorCantResolveFilename;  // it keeps changing under us
  return ScopedFd();
}

// An environment variable that test builds read to play a part the tests cannot play from outside
// (always none in other builds).
const char* TestHook(const char* name) {
#ifdef KAVREK_TEST_HOOKS
  return std::getenv(name);
#else
  (void)name;
  return nullptr;
#endif
}

// Moves from to to in dir unless something is at to: 0, 80 when something is there, 50 when the
// file system offers neither way, else the system's code. renameat2 first; where the kernel or
// the file system lacks RENAME_NOREPLACE, a hard link under the new name (which fails when the
// name is taken) and the old name unlinked. (Test builds: KAVREK_TEST_NOREPLACE_MOVES "link"
// passes over renameat2, "none" over both.)
uint32_t MoveWithoutReplacing(int dir, const char* from, const char* to) {
  const char* limit = TestHook("KAVREK_TEST_NOREPLACE_MOVES");
  const bool tryRename = !limit || (std::strcmp(limit, "link") != 0 && std::strcmp(limit, "none") != 0);
  const bool tryLink = !limit || std::strcmp(limit, "none") != 0;
#ifdef RENAME_NOREPLACE
  if (tryRename) {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return kErrorFileExists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return ErrnoToWinError(errno);
  }
#else
  (void)tryRename;
#endif
  if (!tryLink) return kErrorNotSupported;
  if (::linkat(dir, from, dir, to, 0) != 0) {
    if (errno == EEXIST) return kErrorFileExists;
    // no hard links here (FAT, some network and FUSE file systems)
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)
      return kErrorNotSupported;
    return ErrnoToWinError(errno);
  }
  // The file has its name; should the staging name not go, it stays as a second name of the
  // same file, which is then released all the same.
  ::unlinkat(dir, from, 0);
  return 0;
}

bool IdentityFromStat(const struct stat& st, TFileIdentity& id) {
  id.Volume = static_cast<uint64_t>(st.st_dev);
  id.Index = static_cast<uint64_t>(st.st_ino);
  SetLastOsError(0);
  return true;
}

}  // namespace

bool GetHandleIdentity(THandle h, TFileIdentity& id) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) {
    FailWithErrno(errno);
    return false;
  }
  return IdentityFromStat(st, id);
}

bool GetFileIdentity(const String& name, bool followLink, TFileIdentity& id) {
  if (name.empty() || name.find(u'\0') != String::npos) {
    Fail(name.empty() ? kErrorPathNotFound : kErrorInvalidName);
    return false;
  }
  const std::string n = StringToUtf8(name);
  struct stat st;
  if ((followLink ? ::stat(n.c_str(), &st) : ::lstat(n.c_str(), &st)) != 0) {
    SetPathError(errno, n);
    return false;
  }
  return IdentityFromStat(st, id);
}

bool FullPathTooLong(const String& fullPath) { return StringToUtf8(fullPath).size() + 1 > PATH_MAX; }

bool TDestFolder::IsOpen() const { return FFd.valid(); }

uint32_t TDestFolder::Open(const String& path) {
  if (path.empty()) return Fail(kErrorPathNotFound);
  if (path.find(u'\0') != String::npos) return Fail(kErrorInvalidName);
  const std::string n = StringToUtf8(path);
  int fd;
  do {
    fd = ::open(n.c_str(), kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Fail(kErrorPathNotFound);
    struct stat st;
    if (err == ENOTDIR) return Fail(::stat(n.c_str(), &st) == 0 ? kErrorDirectory : kErrorPathNotFound);
    return FailWithErrno(err);
  }
  FFd.reset(fd);
  FPath = IncludeTrailingPathDelimiter(path);
  return Fail(0);
}

uint32_t TDestFolder::OpenPath(const String& relativePath, bool create, TDestFolder& out,
                               TMadeFolders* created) const {
  if (!FFd.valid()) return Fail(kErrorInvalidHandle);
  // Refuse a name that could climb or that the system would cut short before touching anything.
  if (relativePath.find(u'\0') != String::npos) return Fail(kErrorInvalidName);
  for (size_t start = 0; start <= relativePath.size();) {
    size_t end = relativePath.find(PathDelim, start);
    if (end == String::npos) end = relativePath.size();
    if (end - start == 2 && relativePath[start] == u'.' && relativePath[start + 1] == u'.')
      return Fail(kErrorInvalidName);
    start = end + 1;
  }
  String path = FPath;
  ScopedFd current;  // the folder reached so far, once below this one
  bool currentIsNew = false;
  for (size_t start = 0; start <= relativePath.size();) {
    size_t end = relativePath.find(PathDelim, start);
    if (end == String::npos) end = relativePath.size();
    const std::u16string_view component = std::u16string_view(relativePath).substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == u".") continue;
    uint32_t code = 0;
    ScopedFd next = OpenComponent(current.valid() ? current.get() : FFd.get(), StringToUtf8(component), create,
                                  currentIsNew, code, currentIsNew);
    if (!next.valid()) return Fail(code);
    current = std::move(next);
    path.append(component);
    if (created && currentIsNew) {
      // the folder this walk made and has open: its identity is that of the folder to remove later
      TFileIdentity id;
      if (!GetHandleIdentity(current.get(), id)) id = TFileIdentity();
      created->Add(path, id);
    }
    path.push_back(PathDelim);
  }
  if (!current.valid()) {
    current = Dup(FFd);
    if (!current.valid()) return FailWithErrno(errno);
  }
  // out may be this folder: everything needed from it has been read
  out.FFd = std::move(current);
  out.FPath = std::move(path);
  return Fail(0);
}

bool TDestFolder::EntryIdentity(const String& name, TFileIdentity& id) const {
  if (!FFd.valid()) {
    Fail(kErrorInvalidHandle);
    return false;
  }
  if (name.empty() || name.find(u'\0') != String::npos || name.find(PathDelim) != String::npos) {
    Fail(kErrorInvalidName);
    return false;
  }
  struct stat st;
  if (::fstatat(FFd.get(), StringToUtf8(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    FailWithErrno(errno);
    return false;
  }
  return IdentityFromStat(st, id);
}

TStagingFile::TStagingFile(const TDestFolder& folder) : FFolderPath(folder.Path()) {
  if (!folder.IsOpen()) throw EWriteFileStreamError(static_cast<int32_t>(kErrorInvalidHandle));
  ScopedFd dir = Dup(folder.FFd);
  if (!dir.valid()) throw EWriteFileStreamError(static_cast<int32_t>(ErrnoToWinError(errno)));
  ScopedFd file;
  std::string name;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    name = StringToUtf8(NextStagingName());
    int fd;
    do {
      fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      file.reset(fd);
    } else if (errno != EEXIST) {
      throw EWriteFileStreamError(static_cast<int32_t>(ErrnoToWinError(errno)));
    }
  }
  if (!file.valid()) throw EWriteFileStreamError(static_cast<int32_t>(kErrorFileExists));
  FStagingName = Utf8ToString(name);
  FFileName = FFolderPath + FStagingName;
  const auto lock = LockStagingList();
  try {
    AddStagingFile(this);
  } catch (...) {
    ::unlinkat(dir.get(), name.c_str(), 0);
    throw;
  }
  FFile = std::move(file);
  FDir = std::move(dir);
}

void TStagingFile::RemoveForInterrupt() {
  // The descriptor stays with its owner, who may be writing: only the name goes.
  ::unlinkat(FDir.get(), StringToUtf8(FStagingName).c_str(), 0);
}

void TStagingFile::CloseAndRemove() {
  FFile.reset();
  if (FDir.valid()) ::unlinkat(FDir.get(), StringToUtf8(FStagingName).c_str(), 0);
  FDir.reset();
}

void TStagingFile::CloseHandles() {
  FFile.reset();
  FDir.reset();
}

uint32_t TStagingFile::MoveToName(const String& name, const uint32_t* attributes, uint32_t& attributesError) {
  if (name.empty() || name == u"." || name == u".." || name.find(u'\0') != String::npos ||
      name.find(PathDelim) != String::npos) {
    CloseAndRemove();
    return Fail(kErrorInvalidName);
  }
  uint32_t code = 0;
  // the attributes asked for, applied to a new file's permissions in one call; failing that, a
  // new file's permissions alone
  if (attributes && ::fchmod(FFile.get(), ModeForAttributes(kNewFileMode, *attributes)) != 0)
    attributesError = ErrnoToWinError(errno);
  if ((!attributes || attributesError != 0) && ::fchmod(FFile.get(), kNewFileMode) != 0)
    code = ErrnoToWinError(errno);
  // A file system that writes late (NFS, quotas) reports a failed write when the file is closed.
  if (!FFile.Close() && errno != EINTR && code == 0) code = ErrnoToWinError(errno);
  const std::string staging = StringToUtf8(FStagingName);
  const std::string target = StringToUtf8(name);
  if (code == 0) PlantBeforeReleaseForTests(FDir.get(), name);
  if (code == 0 && FKeepExisting) {
    code = MoveWithoutReplacing(FDir.get(), staging.c_str(), target.c_str());
  } else if (code == 0 && ::renameat(FDir.get(), staging.c_str(), FDir.get(), target.c_str()) != 0) {
    code = ErrnoToWinError(errno);
  }
  if (code != 0) {
    CloseAndRemove();
    return Fail(code);
  }
  FDir.reset();
  FReleased = true;
  FFileName = FFolderPath + name;
  return Fail(0);
}

THandle HeldFolderHandle(const TDestFolder& folder) { return folder.FFd.get(); }

uint64_t HeldFolderVolume(THandle h) {
  struct stat st;
  return ::fstat(static_cast<int>(h), &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

THandle OpenFolderBelow(THandle parent, const String& name) {
  if (name.find(u'\0') != String::npos) return kInvalidHandle;
  const std::string n = StringToUtf8(name);
  int fd;
  do {
    fd = ::openat(static_cast<int>(parent), n.c_str(), kFolderFlags | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidHandle : fd;
}

void CloseFolderBelow(THandle h) { ScopedFd(static_cast<int>(h)).reset(); }

bool RemoveFolderBelow(THandle parent, const String& name, const TFileIdentity& id, uint64_t) {
  if (name.find(u'\0') != String::npos) return false;
  const std::string n = StringToUtf8(name);
  struct stat st;
  if (::fstatat(static_cast<int>(parent), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      static_cast<uint64_t>(st.st_dev) != id.Volume || static_cast<uint64_t>(st.st_ino) != id.Index)
    return false;
  // (the window POSIX leaves: the entry may change between the look and the removal)
  return ::unlinkat(static_cast<int>(parent), n.c_str(), AT_REMOVEDIR) == 0;
}

void PlantBeforeReleaseForTests(int folder, const String& name) {
  const char* plant = TestHook("KAVREK_TEST_PLANT_BEFORE_RELEASE");
  if (!plant || Utf8ToString(plant) != name) return;
  const ScopedFd fd(::openat(folder, plant, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.valid()) (void)!::write(fd.get(), "planted", 7);
}

}  // namespace kv
