/*
 * Implements the test helpers with POSIX calls: named streams become user extended attributes, and
 * access is changed through the mode and the stored ACL. Failures come back as errno translated by
 * ErrnoToWinError, so tests can compare one set of codes on both systems. RemoveFolderChain moves
 * the current directory and TFileSizeLimit changes a resource limit and a signal handler; these
 * belong to the whole process, so other threads notice them while they are changed.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "fs/fd_owner.h"
#include "fs/os_test_support.h"
#include "platform/errors.h"

namespace kv::test {

namespace {
std::string N(const String& s) { return StringToUtf8(s); }
std::string Attr(const String& stream) { return "user." + N(stream); }
uint32_t Fail() { return ErrnoToWinError(errno); }
// Writes the low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void Put16(std::string& s, uint16_t v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8)); }
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
}  // namespace

uint32_t WriteNamedStream(const String& file, const String& stream, const std::string& data) {
  return ::setxattr(N(file).c_str(), Attr(stream).c_str(), data.data(), data.size(), 0) == 0 ? 0 : Fail();
}

uint32_t ReadNamedStream(const String& file, const String& stream, std::string& data) {
  // A size of 0 only asks for the length. The second call fetches the bytes, and the final resize
  // drops the tail if the attribute shrank in between.
  const ssize_t size = ::getxattr(N(file).c_str(), Attr(stream).c_str(), nullptr, 0);
  if (size < 0) return Fail();
  data.assign(static_cast<size_t>(size), '\0');
  const ssize_t got = ::getxattr(N(file).c_str(), Attr(stream).c_str(), data.data(), data.size());
  if (got < 0) return Fail();
  data.resize(static_cast<size_t>(got));
  return 0;
}

std::string NamedStreamsUnavailable(const String& dir) {
  const std::string probe = N(dir) + "/xattr-probe";
  if (FILE* f = std::fopen(probe.c_str(), "w")) std::fclose(f);
  const int r = ::setxattr(probe.c_str(), "user.probe", "x", 1, 0);
  // Kept now because remove may overwrite errno before the message is built.
  const int err = errno;
  std::remove(probe.c_str());
  if (r == 0) return {};
  return "setxattr(\"user.probe\") fails in " + N(dir) + ": " + std::strerror(err) +
         " (the file system keeps no user extended attributes)";
}

uint32_t GrantExtraAccess(const String& file) {
  // The kernel's stored ACL: version 2, then (tag, permissions, id) entries sorted by tag.
  std::string acl;
  Put32(acl, 2);
  // The id 0xFFFFFFFF means that the entry names nobody in particular. An ACL with an entry for a
  // named user must also have a mask entry, or the kernel refuses it.
  const struct { uint16_t tag, perm; uint32_t id; } entries[] = {
      {0x01, 6, 0xFFFFFFFF},  // owner rw
      {0x02, 4, 65534},       // user 65534 r
      {0x04, 4, 0xFFFFFFFF},  // group r
      {0x10, 4, 0xFFFFFFFF},  // mask r
      {0x20, 0, 0xFFFFFFFF},  // others nothing
  };
  // Each entry takes 2 + 2 + 4 bytes, so the five entries and the version make 44 bytes.
  for (const auto& e : entries) Put16(acl, e.tag), Put16(acl, e.perm), Put32(acl, e.id);
  return ::setxattr(N(file).c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 ? 0 : Fail();
}

uint32_t DenyAllAccess(const String& file) { return SetPermissionBits(file, 0); }

uint32_t SetPermissionBits(const String& file, unsigned mode) {
  return ::chmod(N(file).c_str(), mode) == 0 ? 0 : Fail();
}

// A file with mode 0640 and no stored ACL gives "mode=0640 acl=none"; a stored ACL is appended as
// hex digits, two per byte.
std::string AccessText(const String& file) {
  struct stat st;
  if (::stat(N(file).c_str(), &st) != 0) return "missing";
  char text[32];
  std::snprintf(text, sizeof text, "mode=%04o acl=", static_cast<unsigned>(st.st_mode & 07777));
  std::string out = text;
  char acl[512];
  const ssize_t n = ::getxattr(N(file).c_str(), "system.posix_acl_access", acl, sizeof acl);
  if (n < 0) return out + "none";
  for (ssize_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(acl[i]));
    out += text;
  }
  return out;
}

uint32_t CreateStorageWithTitle(const String&, const std::string&) { return kErrorCallNotImplemented; }
uint32_t ReadStorageTitle(const String&, std::string&) { return kErrorCallNotImplemented; }

bool RunningUnderWine() { return false; }

bool RemoveFolderChain(const String& top, int levels, const std::vector<String>& filesAtTheBottom) {
  // The starting directory is held open as a descriptor, so the way back needs no path.
  const ScopedFd old(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!old.valid() || ::chdir(N(top).c_str()) != 0) return false;
  bool ok = true;
  int depth = 0;
  while (depth < levels && ::chdir("a") == 0) ++depth;
  if (depth == levels)
    for (const String& file : filesAtTheBottom) ok = ::unlink(N(file).c_str()) == 0 && ok;
  // Each round steps up and removes the folder just left. With levels 2, "a" is removed from top/a
  // and then from top; top itself stays. ok is tested last, so an earlier failure does not stop
  // the later removals.
  for (; depth > 0; --depth) ok = ::chdir("..") == 0 && ::rmdir("a") == 0 && ok;
  ok = ::fchdir(old.get()) == 0 && ok;
  return ok && depth == 0;
}

uint32_t MakeJunction(const String&, const String&) { return kErrorNotSupported; }

uint32_t TryMoveFolder(const String& from, const String& to) {
  return ::rename(StringToUtf8(from).c_str(), StringToUtf8(to).c_str()) == 0 ? 0 : ErrnoToWinError(errno);
}

uint32_t TryRemoveFolder(const String& folder) {
  return ::rmdir(StringToUtf8(folder).c_str()) == 0 ? 0 : ErrnoToWinError(errno);
}

uint32_t MakeSymbolicLink(const String& link, const String& target, bool) {
  return ::symlink(N(target).c_str(), N(link).c_str()) == 0 ? 0 : Fail();
}

TFileSizeLimit::TFileSizeLimit(uint64_t bytes) {
  struct rlimit old;
  if (::getrlimit(RLIMIT_FSIZE, &old) != 0) return;
  struct rlimit limited = old;
  // Only the soft limit is lowered: the hard limit stays, so the destructor can raise the soft one
  // again without privileges.
  limited.rlim_cur = static_cast<rlim_t>(bytes);
  // Must come before the limit takes effect, because the default action of SIGXFSZ ends the
  // process.
  FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Without the limit the handler is put back at once, and FActive stays false so that the
  // destructor restores nothing.
  if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
    std::signal(SIGXFSZ, FOldHandler);
    return;
  }
  FOldLimit = static_cast<uint64_t>(old.rlim_cur);
  FActive = true;
}

TFileSizeLimit::~TFileSizeLimit() {
  if (!FActive) return;
  struct rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(FOldLimit);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // Put back only after the limit is lifted, so that no write in between can raise the signal with
  // its old handling.
  std::signal(SIGXFSZ, FOldHandler);
}

std::string MakeSymbolicLink(const String& link, const String& target) {
  if (::symlink(N(target).c_str(), N(link).c_str()) == 0) return {};
  return std::string("symlink fails: ") + std::strerror(errno);
}

}  // namespace kv::test
