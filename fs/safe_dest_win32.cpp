#include <memory>
#include <vector>

#include "fs/file_attrs.h"
#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "fs/staging_list.h"
#include "platform/errors.h"
#include "platform/exceptions.h"
#include "platform/windows_support.h"

#include <winternl.h>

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

// One held folder: its handle, its name below the folder above it, and that folder.
struct TFolderNode {
  ScopedFileHandle Handle;
  String Name;  // empty for the destination itself
  mutable std::shared_ptr<const TFolderNode> Parent;

  TFolderNode() = default;
  TFolderNode(const TFolderNode&) = delete;
  TFolderNode& operator=(const TFolderNode&) = delete;
  ~TFolderNode() {
    // a deep chain is let go level by level, not by one nested destructor per level
    std::shared_ptr<const TFolderNode> up = std::move(Parent);
    while (up && up.use_count() == 1) {
      std::shared_ptr<const TFolderNode> next = std::move(up->Parent);
      up = std::move(next);
    }
  }
};

namespace {

// A held folder takes part in sharing (traversal counts as reading it; a handle that may only read
// attributes would not count) and shares reading and writing but not deletion: while it is held
// no one can move, rename or remove it, so the names below it lead where the walk found them.
constexpr DWORD kHeldAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What the handle h of a folder to hold is: 0 for a folder that is no reparse point, else 1921
// (a link or junction, opened itself) or 267 (no folder), or the code of the failed query. Only
// the attributes are asked for: Wine answers a query that also gives the name or the volume by
// converting the folder's whole path back, a look-up of every folder above it at every level.
uint32_t CheckHeldFolder(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return ::GetLastError();
  if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_RESOLVE_FILENAME;
  if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  return 0;
}

// Opens and holds the folder at path. followLink false opens a reparse point itself and refuses
// it (1921); what is no folder gives 267. 0 or the code.
uint32_t HoldFolder(const std::wstring& path, bool followLink, ScopedFileHandle& out) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  ScopedFileHandle h(::CreateFileW(path.c_str(), kHeldAccess, kHeldSharing, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h.valid()) return ::GetLastError();
  if (const uint32_t err = CheckHeldFolder(h.get())) return err;
  out = std::move(h);
  return 0;
}

// ntdll's NtCreateFile: a name is looked up below a folder's handle, one level at a time, so no
// level looks up the whole path again (a whole path is resolved component by component).
using TNtCreateFile = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                   ULONG, ULONG, ULONG, PVOID, ULONG);
using TNtStatusToDosError = ULONG(NTAPI*)(LONG);
using TNtQueryInformationFile = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
struct TNtCalls {
  TNtCreateFile CreateFile = nullptr;
  TNtStatusToDosError ToDosError = nullptr;
  TNtQueryInformationFile QueryInformation = nullptr;  // optional
};
const TNtCalls& NtCalls() {
  static const TNtCalls calls = [] {
    TNtCalls c;
    if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      const auto find = [ntdll](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(ntdll, name)); };
      c.CreateFile = reinterpret_cast<TNtCreateFile>(find("NtCreateFile"));
      c.ToDosError = reinterpret_cast<TNtStatusToDosError>(find("RtlNtStatusToDosError"));
      c.QueryInformation = reinterpret_cast<TNtQueryInformationFile>(find("NtQueryInformationFile"));
    }
    if (!c.CreateFile || !c.ToDosError) c = TNtCalls();
    return c;
  }();
  return calls;
}

bool HaveNtCalls() { return NtCalls().CreateFile != nullptr; }

// NtCreateFile's dispositions and options used here.
constexpr ULONG kFileOpen = 1, kFileOpenIf = 3;
constexpr ULONG kDirectoryFile = 0x1, kSynchronousIo = 0x20, kBackupIntent = 0x4000, kOpenReparsePoint = 0x00200000;

// Opens or creates name directly below the open folder parent (HaveNtCalls must be true). 0 or the
// Windows code; created tells whether the file was made by this call.
uint32_t OpenBelow(HANDLE parent, std::u16string_view name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                   ULONG options, ScopedFileHandle& out, bool* created = nullptr) {
  if (name.size() > 32767) return ERROR_FILENAME_EXCED_RANGE;
  UNICODE_STRING us;
  us.Buffer = const_cast<PWSTR>(reinterpret_cast<const wchar_t*>(name.data()));
  us.Length = us.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &us, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE h = INVALID_HANDLE_VALUE;
  const LONG status = NtCalls().CreateFile(&h, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, sharing,
                                           disposition, options, nullptr, 0);
  if (status < 0) return NtCalls().ToDosError(status);
  constexpr ULONG_PTR kCreated = 2;  // FILE_CREATED
  if (created) *created = io.Information == kCreated;
  out.reset(h);
  return 0;
}

// The file index of the open file h (its volume is the caller's to know). Asked for alone: Wine
// answers it from the file itself, where a query that gives the volume too converts the file's
// whole path back.
bool FileIndexOf(HANDLE h, uint64_t& index) {
  if (NtCalls().QueryInformation) {
    constexpr ULONG kFileInternalInformation = 6;
    LARGE_INTEGER number = {};
    IO_STATUS_BLOCK io = {};
    if (NtCalls().QueryInformation(h, &io, &number, sizeof number, kFileInternalInformation) >= 0) {
      index = static_cast<uint64_t>(number.QuadPart);
      return true;
    }
  }
  TFileIdentity id;
  if (!GetHandleIdentity(reinterpret_cast<THandle>(h), id)) return false;
  index = id.Index;
  return true;
}

// Opens (create: makes first when missing) and holds the folder name directly below the held
// folder parent, a reparse point opened itself and refused. 0 or the code, as HoldFolder; made
// tells whether this call created the folder.
uint32_t HoldChild(HANDLE parent, std::u16string_view name, bool create, ScopedFileHandle& out, bool& made) {
  made = false;
  ScopedFileHandle held;
  if (const uint32_t err = OpenBelow(parent, name, kHeldAccess, kHeldSharing, create ? kFileOpenIf : kFileOpen,
                                     (create ? kDirectoryFile : 0) | kSynchronousIo | kBackupIntent | kOpenReparsePoint,
                                     held, &made))
    return err;
  if (const uint32_t err = CheckHeldFolder(held.get())) return err;
  out = std::move(held);
  return 0;
}

// The final path of a held folder in the extended-length form, ending in '\': the folder itself,
// whatever links the name it was opened by went through. fallback when the system cannot say.
String FinalPath(HANDLE h, const String& fallback, bool* known = nullptr) {
  if (known) *known = true;
  std::wstring buffer(MAX_PATH, L'\0');
  for (int round = 0; round < 4; ++round) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) break;
    if (n < buffer.size()) {
      buffer.resize(n);
      String path = ForcedLongPath(FromWide(buffer));
      if (path.back() != u'\\') path.push_back(u'\\');
      return path;
    }
    buffer.resize(n + 1);  // the length needed, its terminating NUL included
  }
  if (known) *known = false;
  String path = ForcedLongPath(fallback);
  if (path.back() != u'\\') path.push_back(u'\\');
  return path;
}

// Whether the held folder h is the folder at walked (extended-length form, ending in '\'): its
// final path is that text, case ignored. Under Wine a Unix symbolic link looks like a plain
// folder, attributes and all; only the final path, which gives the link's target, tells it.
bool IsFolderAt(HANDLE h, const std::wstring& walked) {
  const String final = FinalPath(h, String());
  return final.size() == walked.size() &&
         ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(final.data()), static_cast<int>(final.size()),
                                walked.data(), static_cast<int>(walked.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool TDestFolder::IsOpen() const { return FNode != nullptr; }

uint32_t TDestFolder::Open(const String& path) {
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (path.find(u'\0') != String::npos) return Fail(ERROR_INVALID_NAME);
  const String longPath = MakeLongPath(path);
  ScopedFileHandle h;
  if (const uint32_t err = HoldFolder(ToWide(longPath), true, h))
    return Fail(err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
  auto node = std::make_shared<TFolderNode>();
  FSystemPath = FinalPath(h.get(), ExpandFileName(path), &FFinalPathKnown);
  TFileIdentity id;
  FVolume = GetHandleIdentity(reinterpret_cast<THandle>(h.get()), id) ? id.Volume : 0;
  node->Handle = std::move(h);
  FNode = std::move(node);
  FLastWalk.reset();
  FPath = IncludeTrailingPathDelimiter(path);
  for (auto& c : FPath)
    if (c == u'/') c = PathDelim;
  return Fail(0);
}

uint32_t TDestFolder::OpenPath(const String& relativePath, bool create, TDestFolder& out,
                               TMadeFolders* created) const {
  if (!FNode) return Fail(ERROR_INVALID_HANDLE);
  // Refuse a name that could climb, or that the system would read as something other than a plain
  // folder, before touching anything.
  std::vector<std::u16string_view> components;
  for (size_t start = 0, i = 0; i <= relativePath.size(); ++i) {
    if (i < relativePath.size() && !IsPathDelimChar(relativePath[i])) continue;
    const std::u16string_view component = std::u16string_view(relativePath).substr(start, i - start);
    start = i + 1;
    if (component.empty() || component == u".") continue;
    if (!IsValidWindowsComponent(String(component))) return Fail(ERROR_INVALID_NAME);
    components.push_back(component);
  }
  // The folders of the last walk that this one begins with are still held: taken as they are.
  std::shared_ptr<const TFolderNode> node = FNode;
  size_t reused = 0;
  if (FLastWalk) {
    std::vector<const TFolderNode*> chain;  // from the deepest up to just below this folder
    for (const TFolderNode* n = FLastWalk.get(); n && n != FNode.get(); n = n->Parent.get()) chain.push_back(n);
    while (reused < chain.size() && reused < components.size() &&
           chain[chain.size() - 1 - reused]->Name == components[reused])
      ++reused;
    if (reused > 0) {
      node = FLastWalk;
      for (size_t up = chain.size() - reused; up > 0; --up) node = node->Parent;
    }
  }
  // Once per walk the folder reached must be the one its names lead to (IsFolderAt): before this
  // walk makes its first folder (nothing is made through a link), else at its end. Not per level:
  // a final path costs Wine a look-up of every folder above it.
  bool checked = reused == components.size() || !FFinalPathKnown;
  bool opened = false;  // a folder that exists was opened by this walk and not yet checked
  std::wstring walked = ToWide(FSystemPath);
  for (size_t i = 0; i < components.size(); ++i) {
    walked.append(components[i].begin(), components[i].end());
    if (i >= reused) {
      ScopedFileHandle h;
      const bool below = NtCalls().CreateFile != nullptr;
      bool made = false;
      uint32_t err = below ? HoldChild(node->Handle.get(), components[i], false, h, made)
                           : HoldFolder(walked, false, h);
      const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
      if (missing && create && !checked) {
        checked = true;
        if (opened && !IsFolderAt(node->Handle.get(), walked.substr(0, walked.size() - components[i].size())))
          return Fail(ERROR_CANT_RESOLVE_FILENAME);
      }
      if (below && missing && create) err = HoldChild(node->Handle.get(), components[i], true, h, made);
      if (!below && missing && create) {
        // made by someone else meanwhile: the open below looks at what it is
        if (::CreateDirectoryW(walked.c_str(), nullptr)) {
          made = true;
        } else if ((err = ::GetLastError()) != ERROR_ALREADY_EXISTS) {
          return Fail(err);
        }
        err = HoldFolder(walked, false, h);
      }
      if (err != 0) return Fail(err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
      if (!made) opened = true;
      if (made && created) {
        String path = FPath;
        for (size_t k = 0; k <= i; ++k) {
          if (k > 0) path.push_back(PathDelim);
          path.append(components[k]);
        }
        // the folder this walk made and holds: its identity is that of the folder to remove later
        TFileIdentity id;
        if (FVolume != 0 && FileIndexOf(h.get(), id.Index)) id.Volume = FVolume;
        else id = TFileIdentity();
        created->Add(path, id);
      }
      auto next = std::make_shared<TFolderNode>();
      next->Handle = std::move(h);
      next->Name = String(components[i]);
      next->Parent = std::move(node);
      node = std::move(next);
    }
    walked.push_back(L'\\');
  }
  if (!checked && opened && !IsFolderAt(node->Handle.get(), walked)) return Fail(ERROR_CANT_RESOLVE_FILENAME);
  String path = FPath;
  for (const std::u16string_view component : components) {
    path.append(component);
    path.push_back(PathDelim);
  }
  // out may be this folder: everything needed from it has been read
  FLastWalk = node;
  out.FLastWalk.reset();
  out.FVolume = FVolume;
  out.FFinalPathKnown = FFinalPathKnown;
  out.FNode = std::move(node);
  out.FSystemPath = FromWide(walked);
  out.FPath = std::move(path);
  return Fail(0);
}

bool TDestFolder::EntryIdentity(const String& name, TFileIdentity& id) const {
  if (!FNode) {
    Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  if (name.empty() || name.find(u'\0') != String::npos || name.find_first_of(u"\\/") != String::npos) {
    Fail(ERROR_INVALID_NAME);
    return false;
  }
  if (!HaveNtCalls()) return IdentityOfPath(ToWide(FSystemPath + name), false, id);
  ScopedFileHandle h;
  const uint32_t err = OpenBelow(FNode->Handle.get(), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                                 kSynchronousIo | kBackupIntent | kOpenReparsePoint, h);
  if (err != 0) {
    Fail(err == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : err);
    return false;
  }
  return GetHandleIdentity(reinterpret_cast<THandle>(h.get()), id);
}

TStagingFile::TStagingFile(const TDestFolder& folder)
    : FFolderPath(folder.Path()), FSystemFolder(folder.FSystemPath), FFolderHeld(folder.FNode) {
  if (!folder.IsOpen()) throw EWriteFileStreamError(static_cast<int32_t>(ERROR_INVALID_HANDLE));
  ScopedFileHandle file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    FStagingName = NextStagingName();
    FFileName = FFolderPath + FStagingName;
    // CREATE_NEW: never an existing file, never through a link of that name
    file.reset(::CreateFileW(ToWide(FSystemFolder + FStagingName).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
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

void TStagingFile::RemoveForInterrupt() {
  // The handle stays with its owner, who may be writing: the file goes when it is closed.
  DeleteOnClose(H(FHandle));
}

void TStagingFile::CloseAndRemove() {
  if (FHandle == kInvalidHandle) return;
  const bool marked = DeleteOnClose(H(FHandle));
  ::CloseHandle(H(FHandle));
  FHandle = kInvalidHandle;
  if (!marked) ::DeleteFileW(ToWide(FSystemFolder + FStagingName).c_str());
}

uint32_t TStagingFile::MoveToName(const String& name, const uint32_t* attributes, uint32_t& attributesError) {
  // released or not, the file no longer needs its folders held
  struct TLetGo {
    std::shared_ptr<const TFolderNode>& Held;
    ~TLetGo() { Held.reset(); }
  } letGo{FFolderHeld};
  if (!IsValidWindowsComponent(name)) {
    CloseAndRemove();
    return Fail(ERROR_INVALID_NAME);
  }
  // a read-only staging file can still be moved; it is made writable again before it is deleted
  const bool readOnly = attributes && (attributesError = FileSetAttrH(FHandle, *attributes)) == 0 &&
                        (*attributes & FILE_ATTRIBUTE_READONLY);
  ::CloseHandle(H(FHandle));
  FHandle = kInvalidHandle;
  // by the held folder's final path: no folder on the way can have been replaced meanwhile
  const std::wstring staging = ToWide(FSystemFolder + FStagingName);
  const std::wstring targetXL = ToWide(FSystemFolder + name);
  PlantBeforeReleaseForTests(FSystemFolder, name);
  // The move refuses to replace a read-only file: clear the attribute first, give it back when the
  // move fails. A link's own attributes are left alone (the move replaces the link itself). A move
  // that keeps what is there leaves it wholly alone.
  const DWORD attr = FKeepExisting ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(targetXL.c_str());
  const bool clear = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY) &&
                     !(attr & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
  const bool cleared = clear && ::SetFileAttributesW(targetXL.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
  if (!::MoveFileExW(staging.c_str(), targetXL.c_str(), FKeepExisting ? 0 : MOVEFILE_REPLACE_EXISTING)) {
    DWORD err = ::GetLastError();
    if (FKeepExisting && err == ERROR_ALREADY_EXISTS) err = ERROR_FILE_EXISTS;
    if (cleared) ::SetFileAttributesW(targetXL.c_str(), attr);
    if (readOnly) ::SetFileAttributesW(staging.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(staging.c_str());
    return Fail(err);
  }
  FReleased = true;
  FFileName = FFolderPath + name;
  return Fail(0);
}

THandle HeldFolderHandle(const TDestFolder& folder) {
  return folder.FNode ? reinterpret_cast<THandle>(folder.FNode->Handle.get()) : kInvalidHandle;
}

uint64_t HeldFolderVolume(THandle h) {
  TFileIdentity id;
  return GetHandleIdentity(h, id) ? id.Volume : 0;
}

// The folder name below parent, never through a link, with access; false unless it is a plain
// folder that was opened.
bool OpenMadeFolder(THandle parent, const String& name, ACCESS_MASK access, ScopedFileHandle& h) {
  return OpenBelow(H(parent), name, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                   kDirectoryFile | kSynchronousIo | kBackupIntent | kOpenReparsePoint, h) == 0 &&
         CheckHeldFolder(h.get()) == 0;
}

THandle OpenFolderBelow(THandle parent, const String& name) {
  if (!HaveNtCalls() || !IsValidWindowsComponent(name)) return kInvalidHandle;
  // others may still remove it: the folder to remove next is opened afresh, for deletion
  ScopedFileHandle h;
  if (!OpenMadeFolder(parent, name, FILE_TRAVERSE, h)) return kInvalidHandle;
  return reinterpret_cast<THandle>(h.release());
}

void CloseFolderBelow(THandle h) { ScopedFileHandle(H(h)).reset(); }

bool RemoveFolderBelow(THandle parent, const String& name, const TFileIdentity& id, uint64_t volume) {
  if (!HaveNtCalls() || !IsValidWindowsComponent(name) || volume != id.Volume) return false;
  ScopedFileHandle h;
  if (!OpenMadeFolder(parent, name, DELETE, h)) return false;
  uint64_t index = 0;
  // checked and removed through the one handle: nothing can take its place in between
  return FileIndexOf(h.get(), index) && index == id.Index && DeleteOnClose(h.get());
}

void PlantBeforeReleaseForTests(const String& systemFolder, const String& name) {
#ifdef KAVREK_TEST_HOOKS
  const DWORD n = ::GetEnvironmentVariableW(L"KAVREK_TEST_PLANT_BEFORE_RELEASE", nullptr, 0);
  if (n == 0) return;
  std::wstring plant(n, L'\0');
  plant.resize(::GetEnvironmentVariableW(L"KAVREK_TEST_PLANT_BEFORE_RELEASE", plant.data(), n));
  if (FromWide(plant) != name) return;
  ScopedFileHandle h(::CreateFileW(ToWide(systemFolder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (h.valid()) ::WriteFile(h.get(), "planted", 7, &written, nullptr);
#else
  (void)systemFolder;
  (void)name;
#endif
}

void TStagingFile::CloseHandles() {
  if (FHandle != kInvalidHandle) ::CloseHandle(H(FHandle));
  FHandle = kInvalidHandle;
  FFolderHeld.reset();
}

}  // namespace kv
