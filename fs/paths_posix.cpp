/*
 * Answers path queries and makes or removes single directories through POSIX calls. Names are
 * passed as UTF-8, and one holding a NUL is refused first, because c_str() would end there and the
 * call would act on a shorter path. CreateDir and RemoveDir leave the cause of a failure as the
 * last error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fs/paths.h"
#include "platform/errors.h"

namespace kv {

bool PathStartsWith(const String& path, const String& prefix) { return path.compare(0, prefix.size(), prefix) == 0; }

String GetTempDir() {
  const char* env = std::getenv("TMPDIR");
  struct stat st;
  if (env && *env && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) return IncludeTrailingPathDelimiter(Utf8ToString(env));
  return u"/tmp/";
}

String GetCurrentDir() {
  std::string buf(4096, '\0');
  // ERANGE means the path did not fit, so the buffer doubles (4096, 8192, ...) and the call is
  // repeated; another error yields ".".
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return u".";
    buf.resize(buf.size() * 2);
  }
  return Utf8ToString(buf.c_str());
}

bool FileExists(const String& name, bool followLink) {
  if (name.empty() || name.find(u'\0') != String::npos) return false;
  struct stat st;
  const std::string n = StringToUtf8(name);
  // lstat succeeds on a link whose target is gone, where stat fails.
  const int r = followLink ? ::stat(n.c_str(), &st) : ::lstat(n.c_str(), &st);
  return r == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const String& name, bool followLink) {
  if (name.empty() || name.find(u'\0') != String::npos) return false;
  struct stat st;
  const std::string n = StringToUtf8(name);
  const int r = followLink ? ::stat(n.c_str(), &st) : ::lstat(n.c_str(), &st);
  return r == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const String& dir) {
  if (dir.find(u'\0') != String::npos) {
    SetLastOsError(kErrorInvalidName);
    return false;
  }
  // The process's umask takes bits away from 0777.
  if (::mkdir(StringToUtf8(dir).c_str(), 0777) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool RemoveDir(const String& dir) {
  if (dir.find(u'\0') != String::npos) {
    SetLastOsError(kErrorInvalidName);
    return false;
  }
  if (::rmdir(StringToUtf8(dir).c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace kv
