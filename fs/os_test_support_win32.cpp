/*
 * Implements the test helpers with Win32 and COM calls. Access changes are written as SDDL text
 * and applied by SetDaclFromText, streams are opened as "file:stream", and a document title is
 * reached through a chain of COM storage interfaces. Results are 0 or a system code, except for
 * the storage functions, which return HRESULTs, and the helpers that return text. The makers of
 * links and junctions look for the reparse point afterwards, since the creating call alone does
 * not prove that it exists.
 */
#include <aclapi.h>
#include <objbase.h>
#include <propidl.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "fs/alt_streams.h"
#include "fs/com_ptr_win32.h"
#include "fs/os_test_support.h"
#include "platform/windows_support.h"

namespace kv::test {

namespace {

std::wstring W(const String& s) { return ToWide(s); }

// Replaces the file's DACL with the one described by sddl. The protected flag keeps entries of the
// parent folder from being inherited into it. dacl points into the memory of sd, which therefore
// has to stay allocated until the last call returns. That call returns its error code directly
// instead of through GetLastError.
uint32_t SetDaclFromText(const String& file, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
    return ::GetLastError();
  ScopedLocal owner(sd);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  // SetNamedSecurityInfoW takes a pointer to non-const characters, so it needs a writable copy of
  // the name.
  std::wstring name = W(file);
  return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr);
}

}  // namespace

uint32_t WriteNamedStream(const String& file, const String& stream, const std::string& data) {
  // CREATE_ALWAYS discards the old content of a stream with this name, so data replaces it and is
  // not appended.
  ScopedFileHandle h(::CreateFileW(W(file + u":" + stream).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return ::GetLastError();
  DWORD written = 0;
  if (!::WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) return ::GetLastError();
  // A write can succeed and still store fewer bytes than asked; that counts as a full disk.
  return written == data.size() ? 0 : ERROR_DISK_FULL;
}

uint32_t ReadNamedStream(const String& file, const String& stream, std::string& data) {
  ScopedFileHandle h(::CreateFileW(W(file + u":" + stream).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return ::GetLastError();
  // Cleared only after the open succeeded, so a stream that cannot be opened leaves data as it
  // was.
  data.clear();
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) data.append(buffer, n);
  return 0;
}

std::string NamedStreamsUnavailable(const String& dir) {
  const String probe = dir + u"\\stream-probe";
  {
    // The block closes the probe file at once: an open handle that shares with nobody would make
    // the later DeleteFileW fail.
    ScopedFileHandle h(
        ::CreateFileW(W(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  // The result needs no check: if the write fails, the enumeration does not find the stream and
  // the caller gets a reason.
  WriteNamedStream(probe, u"probe", "x");
  bool reported = false;
  TWin32FindStream find;
  uint32_t r = FindFirstStream(probe, find);
  while (r == 0 && !reported) {
    // Stream names are reported with a leading colon and their type, so "probe" appears as
    // ":probe:$DATA" and the file's main content as "::$DATA".
    reported = find.Name == u":probe:$DATA";
    r = FindNextStream(find);
  }
  FindCloseStream(find);
  ::DeleteFileW(W(probe + u":probe").c_str());
  ::DeleteFileW(W(probe).c_str());
  if (reported) return {};
  return RunningUnderWine() ? "Wine does not implement FindFirstStreamW/FindNextStreamW (no named streams reported)"
                            : "FindFirstStreamW reports no named streams in this folder";
}

uint32_t GrantExtraAccess(const String& file) {
  // Each entry allows full access (FA): to the system (SY), administrators (BA), the owner (OW)
  // and everyone (WD), the last being the extra one.
  return SetDaclFromText(file, L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)(A;;FA;;;WD)");
}

// "D:P" is a DACL without entries, which grants nobody access, whereas a missing DACL would grant
// everything. The owner may still change the DACL, so access can be given back.
uint32_t DenyAllAccess(const String& file) { return SetDaclFromText(file, L"D:P"); }

uint32_t SetPermissionBits(const String&, unsigned) { return ERROR_CALL_NOT_IMPLEMENTED; }

// Asks for the DACL alone, so a different owner or group does not change the text. The descriptor
// and the text are both allocated by the system and each gets its own scoped owner.
std::string AccessText(const String& file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(W(file).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
    return "unreadable";
  ScopedLocal owner(sd);
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr))
    return "unconvertible";
  ScopedLocal textOwner(text);
  return StringToUtf8(FromWide(text));
}

// Goes from the storage to its property-set interface and from there to the summary-information
// set, stopping at the first HRESULT that reports failure.
uint32_t CreateStorageWithTitle(const String& file, const std::string& title) {
  ComPtr<IStorage> storage;
  HRESULT hr = ::StgCreateStorageEx(W(file).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                    STGFMT_STORAGE, 0, nullptr, nullptr, IID_IStorage, storage.put_void());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  ComPtr<IPropertySetStorage> sets;
  hr = storage->QueryInterface(IID_IPropertySetStorage, sets.put_void());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  ComPtr<IPropertyStorage> props;
  hr = sets->Create(FMTID_SummaryInformation, nullptr, PROPSETFLAG_DEFAULT,
                    STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, props.put());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  PROPSPEC spec{};
  spec.ulKind = PRSPEC_PROPID;
  spec.propid = PIDSI_TITLE;
  PROPVARIANT value;
  ::PropVariantInit(&value);
  value.vt = VT_LPSTR;
  // The variant only borrows this string, which must outlive WriteMultiple. PropVariantClear must
  // not be called on it, because it would free memory that belongs to the std::string.
  std::string copy = title;
  value.pszVal = copy.data();
  // PID_FIRST_USABLE matters only for properties given by name; the title is given by its id.
  hr = props->WriteMultiple(1, &spec, &value, PID_FIRST_USABLE);
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  return static_cast<uint32_t>(props->Commit(STGC_DEFAULT));
}

uint32_t ReadStorageTitle(const String& file, std::string& title) {
  ComPtr<IStorage> storage;
  HRESULT hr = ::StgOpenStorageEx(W(file).c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE, STGFMT_STORAGE, 0, nullptr,
                                  nullptr, IID_IStorage, storage.put_void());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  ComPtr<IPropertySetStorage> sets;
  hr = storage->QueryInterface(IID_IPropertySetStorage, sets.put_void());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  ComPtr<IPropertyStorage> props;
  // Fails when the file has no summary-information set, and title then stays unchanged.
  hr = sets->Open(FMTID_SummaryInformation, STGM_READ | STGM_SHARE_EXCLUSIVE, props.put());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  PROPSPEC spec{};
  spec.ulKind = PRSPEC_PROPID;
  spec.propid = PIDSI_TITLE;
  PROPVARIANT value;
  ::PropVariantInit(&value);
  // A set without a title gives S_FALSE, which is no failure code: title stays unchanged and 1 is
  // returned, so a caller must compare with 0.
  hr = props->ReadMultiple(1, &spec, &value);
  // The text is copied before the variant is cleared, which frees the string that ReadMultiple
  // allocated.
  if (hr == S_OK && value.vt == VT_LPSTR && value.pszVal) title = value.pszVal;
  ::PropVariantClear(&value);
  return static_cast<uint32_t>(hr);
}

std::string MakeSymbolicLink(const String& link, const String& target) {
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!::CreateSymbolicLinkW(W(link).c_str(), W(target).c_str(), kAllowUnprivileged))
    return "CreateSymbolicLinkW fails with error " + std::to_string(::GetLastError()) +
           " (creating symbolic links needs a privilege or developer mode)";
  const DWORD attr = ::GetFileAttributesW(W(link).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT))
    return RunningUnderWine() ? "Wine's CreateSymbolicLinkW reports success but makes no link"
                              : "CreateSymbolicLinkW reports success but no link is there";
  return {};
}

// Wine's ntdll exports wine_get_version and the one of Windows does not, so the presence of the
// export decides.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool RemoveFolderChain(const String& top, int levels, const std::vector<String>& filesAtTheBottom) {
  // The prefix lifts the MAX_PATH limit and also turns off path clean-up, so top must be a full
  // path with backslashes.
  std::wstring path = L"\\\\?\\" + W(top);  // top is a drive path
  std::vector<size_t> ends;
  for (int i = 0; i < levels; ++i) {
    path += L"\\a";
    // Records the path length at each level: for C:\t and 2 levels the prefixed path has 8
    // characters and ends holds 10 and 12.
    ends.push_back(path.size());
  }
  bool ok = true;
  for (const String& file : filesAtTheBottom) ok = ::DeleteFileW((path + L"\\" + W(file)).c_str()) && ok;
  // Cutting the path at the recorded lengths, longest first, removes the deepest folder first, as
  // RemoveDirectoryW needs an empty one. top is not in ends and stays.
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) ok = ::RemoveDirectoryW(path.substr(0, *end).c_str()) && ok;
  return ok;
}

uint32_t TryMoveFolder(const String& from, const String& to) {
  // With flags 0 an existing target is not replaced and nothing is copied to another volume.
  return ::MoveFileExW(W(from).c_str(), W(to).c_str(), 0) ? 0 : ::GetLastError();
}

uint32_t TryRemoveFolder(const String& folder) {
  return ::RemoveDirectoryW(W(folder).c_str()) ? 0 : ::GetLastError();
}

uint32_t MakeJunction(const String& link, const String& target) {
  if (!::CreateDirectoryW(W(link).c_str(), nullptr)) return ::GetLastError();
  // Backup semantics are needed to open a directory at all, and the reparse flag makes the handle
  // refer to the folder itself and not to where it might lead.
  ScopedFileHandle h(::CreateFileW(W(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return ::GetLastError();
  // the mount-point reparse data: tag, length, reserved; then the offsets and lengths (in bytes)
  // of the substitute name ("\??\" and the target) and of the name shown, both NUL-terminated
  const std::wstring substitute = L"\\??\\" + W(target);
  const std::wstring print = W(target);
  // For the target C:\t the substitute name has 8 characters and the shown one 4, so with their
  // NULs they take (9 + 5) * 2 = 28 bytes.
  const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // The 16 bytes in front are the 8-byte header and four 16-bit offsets and lengths.
  std::vector<uint8_t> data(16 + names);
  auto put16 = [&](size_t at, size_t v) {
    data[at] = static_cast<uint8_t>(v);
    data[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, 4);
  // The length leaves out the 8-byte header itself: 36 in the example, for a buffer of 44 bytes.
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  // Offsets count from the first name at byte 16 and lengths leave out the NUL. In the example the
  // substitute name has offset 0 and length 16, the shown name offset 18 and length 8.
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  if (!::DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                         &returned, nullptr))
    return ::GetLastError();
  h.reset();
  const DWORD attr = ::GetFileAttributesW(W(link).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return ERROR_CALL_NOT_IMPLEMENTED;
  return 0;
}

uint32_t MakeSymbolicLink(const String& link, const String& target, bool directory) {
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: developer mode suffices on Windows 10 and later
  const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;
  if (!::CreateSymbolicLinkW(W(link).c_str(), W(target).c_str(), flags)) return ::GetLastError();
  const DWORD attr = ::GetFileAttributesW(W(link).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return ERROR_CALL_NOT_IMPLEMENTED;
  return 0;
}

// Sets no limit and leaves FActive false, so a test has to ask Active() before it expects a write
// to fail.
TFileSizeLimit::TFileSizeLimit(uint64_t) {}
TFileSizeLimit::~TFileSizeLimit() = default;

}  // namespace kv::test
