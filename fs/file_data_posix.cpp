/*
 * Fills a record from one look at the directory entry, by statx where it exists and by lstat
 * otherwise, neither following a link. Both ways leave mode, size and times for the common end,
 * which marks the times valid and derives the size and attributes. The record is reset first, so
 * an early return leaves only the name in it.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "fs/file_data.h"
#include "fs/paths.h"
#include "fs/stat_posix.h"
#include "platform/errors.h"

namespace kv {

namespace {

// Nanoseconds stay below 1,000,000,000, so the narrowing to 32 bits loses nothing.
TFileTime FromTimespec(int64_t seconds, int64_t nanoseconds) {
  TFileTime ft = 0;
  UnixTimeToFileTime(TUnixTime{seconds, static_cast<int32_t>(nanoseconds)}, ft);
  return ft;
}

}  // namespace

bool GetFileData(const String& FileName, TFileData& Data) {
  ResetFileData(Data);
  Data.FileName = ExtractFileName(FileName);
  if (FileName.empty() || FileName.find(u'\0') != String::npos) return false;
  const std::string name = StringToUtf8(FileName);

  uint32_t mode;
  int64_t size;
  TFileTimestamps& t = Data.TimeStamps;
#ifdef STATX_BTIME
  struct statx sx;
  if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    mode = sx.stx_mode;
    size = static_cast<int64_t>(sx.stx_size);
    // the birth time where the file system keeps one, else the change time
    const struct statx_timestamp& created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    t.CreationTime = FromTimespec(created.tv_sec, created.tv_nsec);
    t.LastAccessTime = FromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    t.LastWriteTime = FromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  } else if (errno != ENOSYS) {
    // Only ENOSYS, a kernel without statx, goes on to lstat; other errors concern the file and
    // would come back there too.
    SetPathError(errno, name);
    return false;
  } else
#endif
  {
    // This block is the last else branch where statx is compiled in, and runs unconditionally
    // where it is not.
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
      SetPathError(errno, name);
      return false;
    }
    mode = st.st_mode;
    size = st.st_size;
    t.CreationTime = FromTimespec(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    t.LastAccessTime = FromTimespec(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    t.LastWriteTime = FromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  t.Valid = true;
  // A directory entry of a folder or a link carries no data size.
  Data.FileSize = S_ISREG(mode) ? size : 0;
  Data.FileAttr = AttributesFromMode(mode, S_ISLNK(mode));
  return true;
}

}  // namespace kv
