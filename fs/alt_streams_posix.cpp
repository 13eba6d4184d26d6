#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/alt_streams.h"
#include "fs/alt_streams_os.h"
#include "platform/errors.h"

namespace kv {

namespace {

constexpr char kUserPrefix[] = "user.";
// sizeof counts the closing NUL, so 6 - 1 = 5.
constexpr size_t kUserPrefixLen = sizeof(kUserPrefix) - 1;

bool XattrUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The entries of one enumeration, reported one after the other.
struct StreamList {
  std::vector<std::pair<String, int64_t>> Entries;
  size_t Next = 0;
};

// Turns a handle back into the list FindFirstStream released into it. kNoHandle must be ruled out
// first, since it points to nothing.
StreamList* L(uintptr_t h) { return reinterpret_cast<StreamList*>(h); }

// All attribute names of a file (links followed), NUL-separated; false with errno on failure.
// A file system without extended attributes has none.
bool ListAttributes(const std::string& path, std::string& names) {
  for (;;) {
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      if (XattrUnsupported(errno)) {
        names.clear();
        return true;
      }
      return false;
    }
    names.assign(static_cast<size_t>(size), '\0');
    // A second call with length 0 would be another size query, so an empty list ends here.
    if (size == 0) return true;
    const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      // The list may have shrunk since the size query; leftover NULs would otherwise be read as
      // empty names.
      names.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew in between; ask again
  }
}

// The value of one attribute; false with errno on failure.
bool ReadAttribute(const std::string& path, const std::string& attr, std::string& value) {
  for (;;) {
    const ssize_t size = ::getxattr(path.c_str(), attr.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t got = ::getxattr(path.c_str(), attr.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// The names of the "user." attributes of an open file; false with errno on failure. A file
// system without extended attributes has none.
bool ListUserAttributes(int fd, std::vector<std::string>& out) {
  out.clear();
  std::string names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    // Unsupported attributes count as success with out empty; for other errors errno is still set
    // for the caller.
    if (size < 0) return XattrUnsupported(errno);
    names.assign(static_cast<size_t>(size), '\0');
    if (size == 0) break;
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew in between; ask again
  }
  // Each name ends in a NUL, so "user.a" (6 characters) moves pos on by 7. A bare "user." is left
  // out because no stream name would remain.
  for (size_t pos = 0; pos < names.size();) {
    const std::string attr(names.c_str() + pos);
    pos += attr.size() + 1;
    if (attr.size() > kUserPrefixLen && attr.compare(0, kUserPrefixLen, kUserPrefix) == 0) out.push_back(attr);
  }
  return true;
}

bool NoSuchAttribute(int err) { return err == ENODATA; }

}  // namespace

uint32_t RemoveNamedStreamsH(THandle h) {
  const int fd = static_cast<int>(h);
  std::vector<std::string> attrs;
  if (!ListUserAttributes(fd, attrs)) return SetLastErrorFromErrno(errno);
  // The names were collected beforehand, so removing attributes cannot disturb the walk. One that
  // has vanished meanwhile already has the wanted result. After an error, those removed earlier
  // stay removed.
  for (const std::string& attr : attrs)
    if (::fremovexattr(fd, attr.c_str()) != 0 && !NoSuchAttribute(errno)) return SetLastErrorFromErrno(errno);
  return 0;
}

namespace detail {

// The target is emptied before the source is listed, so from and to must be different files, or
// the attributes would be gone before they are read. An error midway leaves to with only part of
// the set.
uint32_t ReplaceNamedStreamsH(int from, int to) {
  if (const uint32_t err = RemoveNamedStreamsH(static_cast<THandle>(to))) return err;
  std::vector<std::string> attrs;
  if (!ListUserAttributes(from, attrs)) return SetLastErrorFromErrno(errno);
  std::string value;
  for (const std::string& attr : attrs) {
    ssize_t size;
    for (;;) {
      size = ::fgetxattr(from, attr.c_str(), nullptr, 0);
      if (size < 0) break;
      value.assign(static_cast<size_t>(size), '\0');
      // An empty value skips the second call, which with length 0 would only ask for the size
      // again.
      size = size == 0 ? 0 : ::fgetxattr(from, attr.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;  // ERANGE: it grew in between; ask again
    }
    if (size < 0) {
      if (NoSuchAttribute(errno)) continue;  // removed since it was listed
      return SetLastErrorFromErrno(errno);
    }
    // Uses size, not value.size(): the value may have shrunk between the two calls, and the buffer
    // is not cut to fit.
    if (::fsetxattr(to, attr.c_str(), value.data(), static_cast<size_t>(size), 0) != 0)
      return SetLastErrorFromErrno(errno);
  }
  return 0;
}

}  // namespace detail

uint32_t FindFirstStream(const String& fileName, TWin32FindStream& find) {
  FindCloseStream(find);
  find.Size = 0;
  find.Name.clear();
  if (fileName.empty()) return kErrorPathNotFound;
  if (fileName.find(u'\0') != String::npos) return kErrorInvalidName;
  const std::string path = StringToUtf8(fileName);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SetLastErrorFromErrno(errno);
  std::string names;
  if (!ListAttributes(path, names)) return SetLastErrorFromErrno(errno);

  auto list = std::make_unique<StreamList>();
  // A directory has no unnamed data stream.
  if (!S_ISDIR(st.st_mode)) list->Entries.emplace_back(u"::$DATA", static_cast<int64_t>(st.st_size));
  for (size_t pos = 0; pos < names.size();) {
    const std::string attr(names.c_str() + pos);
    pos += attr.size() + 1;
    if (attr.size() <= kUserPrefixLen || attr.compare(0, kUserPrefixLen, kUserPrefix) != 0) continue;
    const ssize_t size = ::getxattr(path.c_str(), attr.c_str(), nullptr, 0);
    if (size < 0) continue;  // removed since it was listed
    String stream = u":";
    stream += Utf8ToString(attr.substr(kUserPrefixLen));
    stream += u":$DATA";
    list->Entries.emplace_back(std::move(stream), static_cast<int64_t>(size));
  }
  if (list->Entries.empty()) return kErrorHandleEof;
  find.Name = list->Entries[0].first;
  find.Size = list->Entries[0].second;
  list->Next = 1;
  find.FindHandle = reinterpret_cast<uintptr_t>(list.release());
  return 0;
}

uint32_t FindNextStream(TWin32FindStream& find) {
  if (find.FindHandle == TWin32FindStream::kNoHandle) return kErrorInvalidHandle;
  StreamList* list = L(find.FindHandle);
  // Next stays put at the end, so further calls give the same code and find keeps the last entry.
  if (list->Next >= list->Entries.size()) return kErrorHandleEof;
  find.Name = list->Entries[list->Next].first;
  find.Size = list->Entries[list->Next].second;
  ++list->Next;
  return 0;
}

void FindCloseStream(TWin32FindStream& find) {
  if (find.FindHandle != TWin32FindStream::kNoHandle) delete L(find.FindHandle);
  // Resetting the handle makes a second close, such as the destructor's after an explicit one, do
  // nothing.
  find.FindHandle = TWin32FindStream::kNoHandle;
}

uint32_t CopyNamedStream(const String& source, const String& dest, const String& streamName) {
  // Checked before the name is, so equal paths give 0 whatever streamName holds.
  if (detail::SameFileName(source, dest)) return 0;
  // ':' separates a stream's name from its type; no stream name holds one.
  if (streamName.empty() || streamName.find(u':') != String::npos || streamName.find(u'\0') != String::npos)
    return kErrorInvalidName;
  const std::string attr = kUserPrefix + StringToUtf8(streamName);
  std::string value;
  if (!ReadAttribute(StringToUtf8(source), attr, value)) return SetLastErrorFromErrno(errno);
  // Flags of 0 create the attribute or replace an existing one.
  if (::setxattr(StringToUtf8(dest).c_str(), attr.c_str(), value.data(), value.size(), 0) != 0)
    return SetLastErrorFromErrno(errno);
  return 0;
}

namespace detail {

// Compares the text only: "a" and "./a" count as different even where they lead to one file.
bool SameFileName(const String& a, const String& b) { return a == b; }

}  // namespace detail

}  // namespace kv
