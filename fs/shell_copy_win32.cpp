#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "fs/com_ptr_win32.h"
#include "fs/paths.h"
#include "fs/shell_copy.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

// The directory part without its trailing delimiter, except for a drive root ("C:\").
String ExtractFileDir(const String& name) {
  String dir = ExtractFilePath(name);
  if (dir.size() > 1 && dir.back() == u'\\' && dir[dir.size() - 2] != u'\\' && dir[dir.size() - 2] != u':')
    dir.pop_back();
  return dir;
}

// COM for the calling thread for the length of one operation.
class ApartmentScope {
 public:
  ApartmentScope() : FResult(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ApartmentScope() {
    if (SUCCEEDED(FResult)) ::CoUninitialize();
  }
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
  HRESULT Result() const { return FResult; }

 private:
  HRESULT FResult;
};

}  // namespace

bool IsWinVistaOrLater() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  return ::GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
}

uint32_t ShellItemCopy(uintptr_t owner, const String& source, const String& dest, bool quiet) {
  return ShellItemOperation(owner, source, dest, quiet ? 0x102694u : 0x102690u, kShellOpCopy);
}

uint32_t ShellItemOperation(uintptr_t owner, const String& source, const String& dest, uint32_t flags, uint32_t op) {
  ApartmentScope com;
  HRESULT hr = com.Result();
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  {
    ComPtr<IFileOperation> operation;
    ComPtr<IShellItem> sourceItem;
    ComPtr<IShellItem> folderItem;
    hr = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation, operation.put_void());
    if (SUCCEEDED(hr)) hr = operation->SetOperationFlags(flags);
    if (SUCCEEDED(hr)) hr = operation->SetOwnerWindow(reinterpret_cast<HWND>(owner));
    if (SUCCEEDED(hr))
      hr = ::SHCreateItemFromParsingName(ToWide(source).c_str(), nullptr, IID_IShellItem, sourceItem.put_void());
    if (SUCCEEDED(hr)) {
      if (op == kShellOpDelete) {
        hr = operation->DeleteItem(sourceItem.get(), nullptr);
      } else {
        hr = ::SHCreateItemFromParsingName(ToWide(ExtractFileDir(dest)).c_str(), nullptr, IID_IShellItem,
                                           folderItem.put_void());
        const std::wstring name = ToWide(ExtractFileName(dest));
        if (SUCCEEDED(hr))
          hr = op == kShellOpCopy ? operation->CopyItem(sourceItem.get(), folderItem.get(), name.c_str(), nullptr)
                                  : operation->MoveItem(sourceItem.get(), folderItem.get(), name.c_str(), nullptr);
      }
    }
    if (SUCCEEDED(hr)) hr = operation->PerformOperations();
  }  // the interfaces go before the apartment does
  return static_cast<uint32_t>(hr);
}

uint32_t ShellFileCopy(uintptr_t owner, const String& source, const String& dest, bool quiet, const String& title) {
  return ShellFileOperation(owner, source, dest, title, FO_COPY, quiet ? 0x2695 : 0x2691);
}

uint32_t ShellFileOperation(uintptr_t owner, const String& source, const String& dest, const String& title,
                            uint32_t func, uint16_t flags) {
  // Both name lists end in two NULs.
  std::wstring from = ToWide(source);
  from.push_back(L'\0');
  std::wstring to = ToWide(dest);
  to.push_back(L'\0');
  const std::wstring progressTitle = ToWide(title);
  SHFILEOPSTRUCTW op{};
  op.hwnd = reinterpret_cast<HWND>(owner);
  op.wFunc = func;
  op.pFrom = from.c_str();
  op.pTo = dest.empty() ? nullptr : to.c_str();
  op.fFlags = static_cast<FILEOP_FLAGS>(flags | (title.empty() ? 0 : FOF_SIMPLEPROGRESS));
  op.lpszProgressTitle = title.empty() ? nullptr : progressTitle.c_str();
  return static_cast<uint32_t>(::SHFileOperationW(&op));
}

}  // namespace kv
