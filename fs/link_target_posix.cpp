/*
 * Finds where a symbolic link finally leads: lstat looks at the link itself, then realpath follows
 * the whole chain, so a dangling link yields no target.
 */
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "fs/link_target.h"

namespace kv {

bool GetLinkTarget(const String& FileName, String& Target) {
  // An embedded NUL would cut the C string short and name a different file.
  if (FileName.empty() || FileName.find(u'\0') != String::npos) return false;
  const std::string name = StringToUtf8(FileName);
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char* resolved = ::realpath(name.c_str(), nullptr);
  if (!resolved) return false;
  Target = Utf8ToString(resolved);
  std::free(resolved);
  return true;
}

}  // namespace kv
