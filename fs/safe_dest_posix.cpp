#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "fs/staging_list.h"
#include "fs/stat_posix.h"
#include "platform/errors.h"
#include "platform/exceptions.h"

namespace kv {

namespace {

// The one owner of a descriptor in this file.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : FFd(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return FFd; }
  bool valid() const { return FFd >= 0; }
  int release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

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

int Dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Opens the folder name below dirFd without following a link, creating it first when create is
// true and it is missing. The descriptor, or -1 with code set. In a folder this walk has just made
// (dirIsNew) the entry is created without looking first; isNew tells whether this call made it.
int OpenComponent(int dirFd, const std::string& name, bool create, bool dirIsNew, uint32_t& code, bool& isNew) {
  isNew = create && dirIsNew && ::mkdirat(dirFd, name.c_str(), 0777) == 0;
  // Another process may create or remove the entry between the calls: a few rounds settle it.
  for (int round = 0; round < 8; ++round) {
    int fd;
    do {
      fd = ::openat(dirFd, name.c_str(), kFolderFlags | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == ENOENT) {
      if (!create) {
        code = kErrorPathNotFound;
        return -1;
      }
      isNew = ::mkdirat(dirFd, name.c_str(), 0777) == 0;
      if (isNew || errno == EEXIST) continue;
      code = ErrnoToWinError(errno);
      return -1;
    }
    isNew = false;
    if (err == ELOOP || err == ENOTDIR) {
      struct stat st;
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
          code = kErrorCantResolveFilename;
          return -1;
        }
        if (!S_ISDIR(st.st_mode)) {
          code = kErrorDirectory;
          return -1;
        }
        continue;  // it has become a folder meanwhile
      }
      if (errno == ENOENT) continue;
    }
    code = ErrnoToWinError(err);
    return -1;
  }
  code = kErrorCantResolveFilename;  // it keeps changing under us
  return -1;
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

TDestFolder::TDestFolder() = default;

TDestFolder::~TDestFolder() {
  if (FFd >= 0) ::close(FFd);
}

TDestFolder::TDestFolder(TDestFolder&& other) noexcept : FPath(std::move(other.FPath)), FFd(other.FFd) {
  other.FFd = -1;
}

TDestFolder& TDestFolder::operator=(TDestFolder&& other) noexcept {
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FPath = std::move(other.FPath);
    FFd = other.FFd;
    other.FFd = -1;
  }
  return *this;
}

bool TDestFolder::IsOpen() const { return FFd >= 0; }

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
  if (FFd >= 0) ::close(FFd);
  FFd = fd;
  FPath = IncludeTrailingPathDelimiter(path);
  return Fail(0);
}

uint32_t TDestFolder::OpenPath(const String& relativePath, bool create, TDestFolder& out,
                               std::vector<String>* created) const {
  if (FFd < 0) return Fail(kErrorInvalidHandle);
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
    const int fd = OpenComponent(current.valid() ? current.get() : FFd, StringToUtf8(component), create, currentIsNew,
                                 code, currentIsNew);
    if (fd < 0) return Fail(code);
    current.reset(fd);
    path.append(component);
    if (created && currentIsNew) created->push_back(path);
    path.push_back(PathDelim);
  }
  if (!current.valid()) {
    current.reset(Dup(FFd));
    if (!current.valid()) return FailWithErrno(errno);
  }
  // out may be this folder: everything needed from it has been read
  if (out.FFd >= 0) ::close(out.FFd);
  out.FFd = current.release();
  out.FPath = std::move(path);
  return Fail(0);
}

bool TDestFolder::EntryIdentity(const String& name, TFileIdentity& id) const {
  if (FFd < 0) {
    Fail(kErrorInvalidHandle);
    return false;
  }
  if (name.empty() || name.find(u'\0') != String::npos || name.find(PathDelim) != String::npos) {
    Fail(kErrorInvalidName);
    return false;
  }
  struct stat st;
  if (::fstatat(FFd, StringToUtf8(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    FailWithErrno(errno);
    return false;
  }
  return IdentityFromStat(st, id);
}

TStagingFile::TStagingFile(const TDestFolder& folder) : FFolderPath(folder.Path()) {
  if (!folder.IsOpen()) throw EWriteFileStreamError(static_cast<int32_t>(kErrorInvalidHandle));
  ScopedFd dir(Dup(folder.FFd));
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
  FHandle = file.release();
  FDirFd = dir.release();
}

TStagingFile::~TStagingFile() { Discard(); }

int32_t TStagingFile::Read(void*, int32_t) { return 0; }

int32_t TStagingFile::Write(const void* Buffer, int32_t Count) {
  const int32_t n = FileWriteH(FHandle, Buffer, Count);
  // read the last error now: building the exception may overwrite it
  if (n < 0) throw EWriteFileStreamError(static_cast<int32_t>(GetLastOsError()));
  return n;
}

int64_t TStagingFile::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FileSeekH(FHandle, Offset, static_cast<int>(Origin));
}

void TStagingFile::SetSize(int64_t NewSize) {
  if (!FileTruncateH(FHandle, NewSize)) throw EWriteFileStreamError(static_cast<int32_t>(GetLastOsError()));
  if (Position() > NewSize) SetPosition(NewSize);
}

void TStagingFile::RemoveForInterrupt() {
  // The descriptor stays with its owner, who may be writing: only the name goes.
  ::unlinkat(FDirFd, StringToUtf8(FStagingName).c_str(), 0);
}

void TStagingFile::CloseAndRemove() {
  if (FHandle != kInvalidHandle) ::close(static_cast<int>(FHandle));
  FHandle = kInvalidHandle;
  if (FDirFd >= 0) {
    ::unlinkat(FDirFd, StringToUtf8(FStagingName).c_str(), 0);
    ::close(FDirFd);
  }
  FDirFd = -1;
}

uint32_t TStagingFile::ReleaseAs(const String& name, const uint32_t* attributes, uint32_t& attributesError) {
  const auto lock = LockStagingList();
  if (FHandle == kInvalidHandle) return Fail(kErrorInvalidHandle);
  if (!TakeStagingFile(this)) {
    // removed by DiscardAllStagingFiles: nothing to move
    ::close(static_cast<int>(FHandle));
    FHandle = kInvalidHandle;
    ::close(FDirFd);
    FDirFd = -1;
    return Fail(kErrorOperationAborted);
  }
  if (name.empty() || name == u"." || name == u".." || name.find(u'\0') != String::npos ||
      name.find(PathDelim) != String::npos) {
    CloseAndRemove();
    return Fail(kErrorInvalidName);
  }
  uint32_t code = 0;
  // the attributes asked for, applied to a new file's permissions in one call; failing that, a
  // new file's permissions alone
  if (attributes && ::fchmod(static_cast<int>(FHandle), ModeForAttributes(kNewFileMode, *attributes)) != 0)
    attributesError = ErrnoToWinError(errno);
  if ((!attributes || attributesError != 0) && ::fchmod(static_cast<int>(FHandle), kNewFileMode) != 0)
    code = ErrnoToWinError(errno);
  // A file system that writes late (NFS, quotas) reports a failed write when the file is closed.
  if (::close(static_cast<int>(FHandle)) != 0 && errno != EINTR && code == 0) code = ErrnoToWinError(errno);
  FHandle = kInvalidHandle;
  const std::string staging = StringToUtf8(FStagingName);
  if (code == 0 && ::renameat(FDirFd, staging.c_str(), FDirFd, StringToUtf8(name).c_str()) != 0)
    code = ErrnoToWinError(errno);
  if (code != 0) {
    CloseAndRemove();
    return Fail(code);
  }
  ::close(FDirFd);
  FDirFd = -1;
  FReleased = true;
  FFileName = FFolderPath + name;
  return Fail(0);
}

void TStagingFile::Discard() {
  const auto lock = LockStagingList();
  if (TakeStagingFile(this)) {
    CloseAndRemove();
    return;
  }
  // released, discarded before, or removed by DiscardAllStagingFiles: only close what is open
  if (FHandle != kInvalidHandle) ::close(static_cast<int>(FHandle));
  FHandle = kInvalidHandle;
  if (FDirFd >= 0) ::close(FDirFd);
  FDirFd = -1;
}

}  // namespace kv
