#include "fs/link_target.h"
#include "platform/windows_support.h"

#include <psapi.h>

#include <vector>

namespace kv {

namespace {

HANDLE H(THandle h) { return reinterpret_cast<HANDLE>(h); }

struct MappingTraits {
  using handle_type = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct ViewTraits {
  using handle_type = void*;
  static void* Invalid() { return nullptr; }
  static void Close(void* p) { ::UnmapViewOfFile(p); }
};

// The layout NtQueryObject fills for ObjectNameInformation (1).
struct ObjectNameInformation {
  USHORT Length;  // in bytes
  USHORT MaximumLength;
  PWSTR Buffer;
};
using NtQueryObjectFn = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

NtQueryObjectFn NtQueryObjectEntry() {
  // looked up once; two threads looking up at once store the same value
  static const NtQueryObjectFn entry = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"NTDLL.DLL");
    return ntdll ? reinterpret_cast<NtQueryObjectFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryObject")))
                 : nullptr;
  }();
  return entry;
}

}  // namespace

bool GetLinkTarget(const String& FileName, String& Target) {
  if (FileName.find(u'\0') != String::npos) return false;
  const std::wstring name = ToWide(FileName);
  const DWORD attr = ::GetFileAttributesW(name.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // The open follows the link, so the handle refers to the final target.
  ScopedFileHandle h(::CreateFileW(name.c_str(), GENERIC_EXECUTE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   (attr & FILE_ATTRIBUTE_DIRECTORY) ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
  if (!h.valid()) return false;
  return GetHandleFileName(reinterpret_cast<THandle>(h.get()), Target);
}

bool GetHandleFileName(THandle Handle, String& Name) {
  Name.clear();
  DWORD high = 0;
  const DWORD low = ::GetFileSize(H(Handle), &high);
  wchar_t buffer[MAX_PATH];
  if (low == 0 && high == 0) {
    // An empty file cannot be mapped, but the final-path query needs no mapping.
    const DWORD n = ::GetFinalPathNameByHandleW(H(Handle), buffer, MAX_PATH, VOLUME_NAME_NT);
    if (n > 0 && n < MAX_PATH) Name = DeviceToDosPath(FromWide(std::wstring_view(buffer, n)));
  } else {
    ScopedHandle<MappingTraits> mapping(::CreateFileMappingW(H(Handle), nullptr, PAGE_READONLY, 0, 1, nullptr));
    if (mapping.valid()) {
      ScopedHandle<ViewTraits> view(::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 1));
      if (view.valid()) {
        const DWORD n = ::GetMappedFileNameW(::GetCurrentProcess(), view.get(), buffer, MAX_PATH);
        if (n > 0) Name = DeviceToDosPath(FromWide(std::wstring_view(buffer, n)));
      }
    }
  }
  // A device without a drive letter gives no usable path: try the object name, else fail, so that
  // the setters keep the link's own name instead of an empty one.
  if (Name.empty()) {
    const String object = GetHandleObjectName(Handle);
    if (!object.empty()) Name = DeviceToDosPath(object);
  }
  return !Name.empty();
}

String GetHandleObjectName(THandle Handle) {
  const NtQueryObjectFn query = NtQueryObjectEntry();
  if (!query) return String();
  ULONG needed = 0;
  query(H(Handle), 1, nullptr, 0, &needed);
  if (needed < sizeof(ObjectNameInformation)) return String();
  std::vector<uint8_t> buffer(needed);
  if (query(H(Handle), 1, buffer.data(), needed, &needed) != 0) return String();
  const auto* info = reinterpret_cast<const ObjectNameInformation*>(buffer.data());
  if (!info->Buffer) return String();
  return FromWide(std::wstring_view(info->Buffer, info->Length / sizeof(wchar_t)));
}

String DeviceToDosPath(const String& DevicePath) {
  wchar_t drives[MAX_PATH + 1] = {};
  const DWORD n = ::GetLogicalDriveStringsW(MAX_PATH, drives);
  if (n == 0 || n > MAX_PATH) return String();
  for (const wchar_t* root = drives; *root; root += wcslen(root) + 1) {
    const wchar_t drive[3] = {root[0], root[1], 0};
    wchar_t target[MAX_PATH] = {};
    if (::QueryDosDeviceW(drive, target, MAX_PATH) == 0) continue;
    const String dev = FromWide(target) + u"\\";
    if (DevicePath.compare(0, dev.size(), dev) == 0)
      return FromWide(std::wstring_view(drive, 2)) + DevicePath.substr(dev.size() - 1);
  }
  return String();
}

}  // namespace kv
