#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "fs/staging_list.h"
#include "platform/errors.h"
#include "platform/exceptions.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

HANDLE H(THandle h) { return reinterpret_cast<HANDLE>(h); }

uint32_t Fail(uint32_t code) {
  ::SetLastError(code);
  return code;
}

// The extended-length form of path whatever its length: the walk below a folder uses one form for
// every level, and this one takes no '/' (the system does not normalise it).
String ForcedLongPath(const String& path) {
  String out;
  if (path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\')
    out = path;
  else if (path.size() >= 2 && IsPathDelimChar(path[0]) && IsPathDelimChar(path[1]))
    out = u"\\\\?\\UNC\\" + path.substr(2);
  else
    out = u"\\\\?\\" + path;
  for (size_t i = 4; i < out.size(); ++i)
    if (out[i] == u'/') out[i] = u'\\';
  return out;
}

// The attributes of what path names, a link followed (INVALID_FILE_ATTRIBUTES with the last error
// when it, or a link's target, does not exist).
DWORD FollowedAttributes(const std::wstring& path) {
  const DWORD attr = ::GetFileAttributesW(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return attr;
  ScopedFileHandle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

bool IdentityOfPath(const std::wstring& path, bool followLink, TFileIdentity& id) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  ScopedFileHandle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   flags, nullptr));
  if (!h.valid()) return false;
  return GetHandleIdentity(reinterpret_cast<THandle>(h.get()), id);
}

// Marks an open file for deletion when its last handle closes (the handle has DELETE access).
bool DeleteOnClose(HANDLE h) {
  FILE_DISPOSITION_INFO info = {};
  info.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

bool GetHandleIdentity(THandle h, TFileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(H(h), &info)) return false;
  id.Volume = info.dwVolumeSerialNumber;
  id.Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  ::SetLastError(0);
  return true;
}

bool GetFileIdentity(const String& name, bool followLink, TFileIdentity& id) {
  if (name.empty() || name.find(u'\0') != String::npos) {
    Fail(name.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return false;
  }
  return IdentityOfPath(ToWide(MakeLongPath(name)), followLink, id);
}

bool FullPathTooLong(const String& fullPath) { return MakeLongPath(fullPath).size() > 32767; }

TDestFolder::TDestFolder() = default;
TDestFolder::~TDestFolder() = default;
TDestFolder::TDestFolder(TDestFolder&& other) noexcept : FPath(std::move(other.FPath)), FOpen(other.FOpen) {
  other.FOpen = false;
}

TDestFolder& TDestFolder::operator=(TDestFolder&& other) noexcept {
  if (this != &other) {
    FPath = std::move(other.FPath);
    FOpen = other.FOpen;
    other.FOpen = false;
  }
  return *this;
}

bool TDestFolder::IsOpen() const { return FOpen; }

uint32_t TDestFolder::Open(const String& path) {
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (path.find(u'\0') != String::npos) return Fail(ERROR_INVALID_NAME);
  const DWORD attr = FollowedAttributes(ToWide(MakeLongPath(path)));
  if (attr == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    return Fail(err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
  }
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_DIRECTORY);
  FPath = IncludeTrailingPathDelimiter(path);
  for (auto& c : FPath)
    if (c == u'/') c = PathDelim;
  FOpen = true;
  return Fail(0);
}

uint32_t TDestFolder::OpenPath(const String& relativePath, bool create, TDestFolder& out,
                               std::vector<String>* created) const {
  if (!FOpen) return Fail(ERROR_INVALID_HANDLE);
  // Refuse a name that could climb, or that the system would read as something other than a plain
  // folder, before touching anything.
  for (size_t start = 0, i = 0; i <= relativePath.size(); ++i) {
    if (i < relativePath.size() && !IsPathDelimChar(relativePath[i])) continue;
    const std::u16string_view component = std::u16string_view(relativePath).substr(start, i - start);
    start = i + 1;
    if (component.empty() || component == u".") continue;
    if (!IsValidWindowsComponent(String(component))) return Fail(ERROR_INVALID_NAME);
  }
  // One form for the whole walk, grown one level at a time: the long form when the deepest level
  // needs it.
  const String deepest = FPath + relativePath;
  std::wstring walked = ToWide(MakeLongPath(deepest) == deepest ? FPath : ForcedLongPath(FPath));
  String path = FPath;
  for (size_t start = 0, i = 0; i <= relativePath.size(); ++i) {
    if (i < relativePath.size() && !IsPathDelimChar(relativePath[i])) continue;
    const std::u16string_view component = std::u16string_view(relativePath).substr(start, i - start);
    start = i + 1;
    if (component.empty() || component == u".") continue;
    walked.append(component.begin(), component.end());
    DWORD attr = ::GetFileAttributesW(walked.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return Fail(err);
      if (!create) return Fail(ERROR_PATH_NOT_FOUND);
      if (!::CreateDirectoryW(walked.c_str(), nullptr)) {
        const DWORD createErr = ::GetLastError();
        if (createErr != ERROR_ALREADY_EXISTS) return Fail(createErr);
        // made by someone else meanwhile: look at what it is
        attr = ::GetFileAttributesW(walked.c_str());
        if (attr == INVALID_FILE_ATTRIBUTES) return Fail(::GetLastError());
      } else {
        attr = FILE_ATTRIBUTE_DIRECTORY;
        if (created) created->push_back(path + String(component));
      }
    }
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(ERROR_CANT_RESOLVE_FILENAME);
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_DIRECTORY);
    walked.push_back(L'\\');
    path.append(component);
    path.push_back(PathDelim);
  }
  // out may be this folder: everything needed from it has been read
  out.FPath = std::move(path);
  out.FOpen = true;
  return Fail(0);
}

bool TDestFolder::EntryIdentity(const String& name, TFileIdentity& id) const {
  if (!FOpen) {
    Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  if (name.empty() || name.find(u'\0') != String::npos || name.find_first_of(u"\\/") != String::npos) {
    Fail(ERROR_INVALID_NAME);
    return false;
  }
  return IdentityOfPath(ToWide(MakeLongPath(FPath + name)), false, id);
}

TStagingFile::TStagingFile(const TDestFolder& folder) : FFolderPath(folder.Path()) {
  if (!folder.IsOpen()) throw EWriteFileStreamError(static_cast<int32_t>(ERROR_INVALID_HANDLE));
  ScopedFileHandle file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    FStagingName = NextStagingName();
    FFileName = FFolderPath + FStagingName;
    // CREATE_NEW: never an existing file, never through a link of that name
    file.reset(::CreateFileW(ToWide(MakeLongPath(FFileName)).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) throw EWriteFileStreamError(static_cast<int32_t>(err));
    }
  }
  if (!file.valid()) throw EWriteFileStreamError(static_cast<int32_t>(ERROR_FILE_EXISTS));
  const auto lock = LockStagingList();
  try {
    AddStagingFile(this);
  } catch (...) {
    DeleteOnClose(file.get());
    throw;
  }
  FHandle = reinterpret_cast<THandle>(file.release());
}

TStagingFile::~TStagingFile() { Discard(); }

int32_t TStagingFile::Read(void*, int32_t) { return 0; }

int32_t TStagingFile::Write(const void* Buffer, int32_t Count) {
  const int32_t n = FileWriteH(FHandle, Buffer, Count);
  // read the last error now: building the exception may overwrite it
  if (n < 0) throw EWriteFileStreamError(static_cast<int32_t>(::GetLastError()));
  return n;
}

int64_t TStagingFile::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FileSeekH(FHandle, Offset, static_cast<int>(Origin));
}

void TStagingFile::SetSize(int64_t NewSize) {
  if (!FileTruncateH(FHandle, NewSize)) throw EWriteFileStreamError(static_cast<int32_t>(::GetLastError()));
  if (Position() > NewSize) SetPosition(NewSize);
}

void TStagingFile::RemoveForInterrupt() {
  // The handle stays with its owner, who may be writing: the file goes when it is closed.
  DeleteOnClose(H(FHandle));
}

void TStagingFile::CloseAndRemove() {
  if (FHandle == kInvalidHandle) return;
  const bool marked = DeleteOnClose(H(FHandle));
  ::CloseHandle(H(FHandle));
  FHandle = kInvalidHandle;
  if (!marked) ::DeleteFileW(ToWide(MakeLongPath(FFileName)).c_str());
}

uint32_t TStagingFile::Release(const String& name) {
  const auto lock = LockStagingList();
  if (FHandle == kInvalidHandle) return Fail(ERROR_INVALID_HANDLE);
  if (!TakeStagingFile(this)) {
    // removed by DiscardAllStagingFiles: the file goes with its handle
    ::CloseHandle(H(FHandle));
    FHandle = kInvalidHandle;
    return Fail(ERROR_OPERATION_ABORTED);
  }
  if (!IsValidWindowsComponent(name)) {
    CloseAndRemove();
    return Fail(ERROR_INVALID_NAME);
  }
  ::CloseHandle(H(FHandle));
  FHandle = kInvalidHandle;
  const std::wstring staging = ToWide(MakeLongPath(FFileName));
  const String target = FFolderPath + name;
  const std::wstring targetXL = ToWide(MakeLongPath(target));
  // The move refuses to replace a read-only file: clear the attribute first, give it back when the
  // move fails. A link's own attributes are left alone (the move replaces the link itself).
  const DWORD attr = ::GetFileAttributesW(targetXL.c_str());
  const bool clear = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY) &&
                     !(attr & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
  const bool cleared = clear && ::SetFileAttributesW(targetXL.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
  if (!::MoveFileExW(staging.c_str(), targetXL.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD err = ::GetLastError();
    if (cleared) ::SetFileAttributesW(targetXL.c_str(), attr);
    ::DeleteFileW(staging.c_str());
    return Fail(err);
  }
  FReleased = true;
  FFileName = target;
  return Fail(0);
}

void TStagingFile::Discard() {
  const auto lock = LockStagingList();
  if (TakeStagingFile(this)) {
    CloseAndRemove();
    return;
  }
  // released, discarded before, or removed by DiscardAllStagingFiles: only close what is open
  if (FHandle != kInvalidHandle) ::CloseHandle(H(FHandle));
  FHandle = kInvalidHandle;
}

}  // namespace kv
