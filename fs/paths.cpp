#include "fs/paths.h"

#include <vector>

#include "fs/safe_dest.h"
#include "platform/exceptions.h"

namespace kv {

String MakeLongPathWindows(const String& path) {
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    if (path.size() >= 4 && path[2] == u'?' && path[3] == u'\\') return path;
    return u"\\\\?\\UNC\\" + path.substr(2);
  }
  if (path.size() >= 2 && path[1] != u':') return path;
  if (path.size() >= 248) return u"\\\\?\\" + path;
  return path;
}

String MakeLongPath(const String& path) {
#ifdef _WIN32
  return MakeLongPathWindows(path);
#else
  return path;
#endif
}

String ConvertSlashes(const String& s) {
  String out = s;
  for (auto& c : out)
    if (c == OtherPathDelim) c = PathDelim;
  return out;
}

String IncludeTrailingPathDelimiter(const String& s) {
  if (!s.empty() && IsPathDelimChar(s.back())) return s;
  return s + PathDelim;
}

String ExcludeTrailingPathDelimiter(const String& s) {
  if (!s.empty() && IsPathDelimChar(s.back())) return s.substr(0, s.size() - 1);
  return s;
}

String AddPathDelimiter(const String& dir) { return dir.empty() ? String() : IncludeTrailingPathDelimiter(dir); }

String JoinPath(const String& dir, const String& name) {
  if (name.empty()) return dir;
  if (dir.empty()) return name;
  return AddPathDelimiter(dir) + name;
}

bool IsPathDelimiter(const String& s, size_t index1) {
  return index1 >= 1 && index1 <= s.size() && IsPathDelimChar(s[index1 - 1]);
}

namespace {
size_t LastDelimiter(const String& s) {
  for (size_t i = s.size(); i > 0; --i) {
    if (IsPathDelimChar(s[i - 1]) || (kHasDrives && s[i - 1] == DriveDelim)) return i - 1;
  }
  return String::npos;
}
}  // namespace

String ExtractFilePath(const String& s) {
  const size_t i = LastDelimiter(s);
  return i == String::npos ? String() : s.substr(0, i + 1);
}

String ExtractFileName(const String& s) {
  const size_t i = LastDelimiter(s);
  return i == String::npos ? s : s.substr(i + 1);
}

String RemoveFileExt(const String& fileName) {
  for (size_t i = fileName.size(); i > 0; --i) {
    if (fileName[i - 1] == u'.') return fileName.substr(0, i - 1);
    if (IsPathDelimChar(fileName[i - 1])) break;
  }
  return fileName;
}

String ReplaceFileExt(const String& fileName, const String& ext) {
  if (fileName.empty()) return String();
  String base = RemoveFileExt(fileName);
  String e = ext;
  if (!e.empty() && e[0] == u'.') e.erase(0, 1);
  return e.empty() ? base : base + u"." + e;
}

String ExpandFileName(const String& name) {
  String full = name;
  const bool absolute = kHasDrives ? (name.size() >= 3 && name[1] == u':' && (name[2] == u'\\' || name[2] == u'/')) ||
                                         (name.size() >= 2 && (name[0] == u'\\' || name[0] == u'/') &&
                                          (name[1] == u'\\' || name[1] == u'/'))
                                   : (!name.empty() && name[0] == u'/');
  if (!absolute) full = JoinPath(GetCurrentDir(), name);
  // Split into a root and components, then resolve "." and ".." as text.
  String root;
  size_t start = 0;
#ifdef _WIN32
  for (auto& c : full)
    if (c == u'/') c = u'\\';
  if (full.size() >= 2 && full[1] == u':') {
    root = full.substr(0, 2) + u"\\";
    start = 2;
  } else if (full.size() >= 2 && full[0] == u'\\' && full[1] == u'\\') {
    // \\server\share stays the root
    size_t p = full.find(u'\\', 2);
    p = p == String::npos ? full.size() : full.find(u'\\', p + 1);
    if (p == String::npos) p = full.size();
    root = full.substr(0, p) + u"\\";
    start = p;
  } else {
    root = u"\\";
  }
#else
  root = u"/";
#endif
  std::vector<String> parts;
  size_t i = start;
  while (i <= full.size()) {
    size_t j = full.find(PathDelim, i);
    if (j == String::npos) j = full.size();
    const String part = full.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  String out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += PathDelim;
    out += parts[k];
  }
  // a name that ended in a delimiter keeps it
  if (!parts.empty() && !name.empty() && (name.back() == PathDelim || (kHasDrives && name.back() == u'/')))
    out += PathDelim;
  return out;
}

namespace {

// Whether path names something inside folder.
bool PathIsInside(const String& path, const String& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         IsPathDelimChar(path[folder.size()]);
}

}  // namespace

void TMadeFolders::Add(const String& path, const TFileIdentity& id) {
  if (!FChains.empty() && PathIsInside(path, FChains.back())) {
    FChains.back() = path;
  } else {
    FChains.push_back(path);
  }
  FFolders.push_back({FChains.size() - 1, path.size(), id});
}

String TMadeFolders::operator[](size_t i) const {
  const TFolder& f = FFolders[i];
  return FChains[f.Chain].substr(0, f.Length);
}

bool TMadeFolders::Inside(size_t i, size_t j) const {
  const TFolder& a = FFolders[i];
  const TFolder& b = FFolders[j];
  // In one chain every folder's path is a prefix of the later ones, ending where a name ends.
  if (a.Chain == b.Chain) return a.Length > b.Length;
  return PathIsInside((*this)[i], (*this)[j]);
}

void TMadeFolders::clear() {
  FChains.clear();
  FFolders.clear();
}

bool ForceDirectories(const String& dirIn) { return ForceDirectories(dirIn, nullptr); }

bool ForceDirectories(const String& dirIn, TMadeFolders* created) {
  if (dirIn.empty()) throw EInOutError(u"Unable to create directory", 3);
  // Every level is a prefix of dirIn: a level's parent is the text up to its last delimiter
  // (ExtractFilePath) less one trailing delimiter. One buffer is cut down while looking for the
  // deepest existing level and grown again while the missing ones are created.
  String level = ExcludeTrailingPathDelimiter(dirIn);
  std::vector<size_t> missing;  // lengths of the levels to create, deepest first
  while (!level.empty() && !DirectoryExists(level)) {  // empty: the root itself
    missing.push_back(level.size());
    const size_t delimiter = LastDelimiter(level);
    // A name without a parent lies in the current directory, which exists.
    if (level.size() < 3 || delimiter == String::npos || delimiter + 1 == level.size()) break;
    level.resize(delimiter + 1);
    if (IsPathDelimChar(level.back())) level.pop_back();  // a drive's ':' stays
  }
  for (auto length = missing.rbegin(); length != missing.rend(); ++length) {
    level.append(dirIn, level.size(), *length - level.size());
    if (!CreateDir(level)) return false;
    if (created) {
      TFileIdentity id;
      if (!GetFileIdentity(level, false, id)) id = TFileIdentity();
      created->Add(level, id);
    }
  }
  return true;
}

}  // namespace kv
