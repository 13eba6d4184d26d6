/*
 * Hands whole-file copies, moves and deletes to the Windows shell by two routes.
 * ShellItemOperation sets up COM on the calling thread, queues one item in an IFileOperation and
 * lets PerformOperations run it, while CancelSink relays the caller's check into the shell's
 * notifications. ShellFileOperation fills one SHFILEOPSTRUCTW and can ask the check only around
 * the call. Both ask it before starting anything and answer a cancel with kShellCancelled; other
 * results pass through as they came.
 */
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
  // "C:\a\b.txt" gives "C:\a", but "C:\b.txt" gives "C:\", because a bare "C:" would mean the
  // current directory of that drive.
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
    // S_FALSE, for a thread that already had such an apartment, also counts as success and needs
    // its own CoUninitialize. A failure, such as a thread already in the multithreaded apartment,
    // must not be balanced.
    if (SUCCEEDED(FResult)) ::CoUninitialize();
  }
  // A copy would call CoUninitialize a second time for one initialization.
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
  HRESULT Result() const { return FResult; }

 private:
  HRESULT FResult;
};

bool Cancelled(const TShellCancelCheck& cancel) { return cancel && cancel(); }

// A progress sink that answers the shell's notifications with "cancelled" once the caller's check
// says so; the shell then ends the operation. It lives on the stack of the operation, beyond
// every reference the operation holds, so the reference count only counts.
class CancelSink final : public IFileOperationProgressSink {
 public:
  explicit CancelSink(const TShellCancelCheck& cancel) : FCancel(cancel) {}
  CancelSink(const CancelSink&) = delete;
  CancelSink& operator=(const CancelSink&) = delete;
  // True once the check has said stop; this tells the caller's cancel from a failure or abort of
  // the shell's own.
  bool Asked() const { return FAsked; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileOperationProgressSink)) {
      *object = static_cast<IFileOperationProgressSink*>(this);
      // COM rules give the receiver a reference of its own with each interface handed out.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --FRefs; }

  // Notifications that precede work ask the check. Those that follow it, and the timer calls,
  // return S_OK, since there is nothing left to stop at that point.
  HRESULT STDMETHODCALLTYPE StartOperations() override { return Check(); }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return Check(); }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return Check(); }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return Check(); }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD, IShellItem*) override { return Check(); }
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT, IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return Check(); }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
    return S_OK;
  }
  // Called while the data move: the place where a running copy is stopped.
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return Check(); }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

 private:
  // The failure code returned here is what makes the shell stop. FAsked is never reset, so one
  // "stop" is remembered even if a later look says otherwise.
  HRESULT Check() {
    if (!Cancelled(FCancel)) return S_OK;
    FAsked = true;
    return static_cast<HRESULT>(kShellCancelled);
  }
  // Held by reference: the check must outlive the sink, which it does because the sink lives only
  // within ShellItemOperation.
  const TShellCancelCheck& FCancel;
  // The initial 1 stands for the stack object itself.
  ULONG FRefs = 1;
  bool FAsked = false;
};

}  // namespace

bool IsWinVistaOrLater() {
  OSVERSIONINFOW info{};
  // GetVersionExW fails unless the structure's size is filled in first.
  info.dwOSVersionInfoSize = sizeof info;
  // Windows XP reports 5.1 and is refused; Vista reports 6.0 and passes. The capped 6.2 that newer
  // systems report to programs without a matching manifest passes as well.
  return ::GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
}

uint32_t ShellItemCopy(uintptr_t owner, const String& source, const String& dest, bool quiet,
                       const TShellCancelCheck& cancel) {
  return ShellItemOperation(owner, source, dest, quiet ? 0x102694u : 0x102690u, kShellOpCopy, cancel);
}

uint32_t ShellItemOperation(uintptr_t owner, const String& source, const String& dest, uint32_t flags, uint32_t op,
                            const TShellCancelCheck& cancel) {
  if (Cancelled(cancel)) return kShellCancelled;
  ApartmentScope com;
  HRESULT hr = com.Result();
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  {
    CancelSink sink(cancel);  // outlives the operation's references to it
    ComPtr<IFileOperation> operation;
    ComPtr<IShellItem> sourceItem;
    ComPtr<IShellItem> folderItem;
    hr = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation, operation.put_void());
    if (SUCCEEDED(hr)) hr = operation->SetOperationFlags(flags);
    if (SUCCEEDED(hr)) hr = operation->SetOwnerWindow(reinterpret_cast<HWND>(owner));
    // The shell item can be made only for something that exists, so a missing source ends the
    // chain here with nothing queued.
    if (SUCCEEDED(hr))
      hr = ::SHCreateItemFromParsingName(ToWide(source).c_str(), nullptr, IID_IShellItem, sourceItem.put_void());
    if (SUCCEEDED(hr)) {
      if (op == kShellOpDelete) {
        // This only queues the deletion, as CopyItem and MoveItem do below; no file changes before
        // PerformOperations.
        hr = operation->DeleteItem(sourceItem.get(), nullptr);
      } else {
        // The shell wants folder and new name apart: "C:\out\b.txt" becomes an item for "C:\out"
        // and the name "b.txt". The folder must already exist.
        hr = ::SHCreateItemFromParsingName(ToWide(ExtractFileDir(dest)).c_str(), nullptr, IID_IShellItem,
                                           folderItem.put_void());
        const std::wstring name = ToWide(ExtractFileName(dest));
        if (SUCCEEDED(hr))
          hr = op == kShellOpCopy ? operation->CopyItem(sourceItem.get(), folderItem.get(), name.c_str(), nullptr)
                                  : operation->MoveItem(sourceItem.get(), folderItem.get(), name.c_str(), nullptr);
      }
    }
    DWORD cookie = 0;
    // The sink is registered only when there is a check to ask. If Advise fails, the operation
    // still runs, but can no longer be cancelled.
    const bool advised = SUCCEEDED(hr) && cancel && SUCCEEDED(operation->Advise(&sink, &cookie));
    if (SUCCEEDED(hr)) hr = operation->PerformOperations();
    if (advised) {
      BOOL aborted = FALSE;
      // PerformOperations may report success although items were aborted, so the abort flag is
      // consulted too. Without a "stop" from the check the shell's result stands, and a copy that
      // completed despite a late "stop" still counts as done.
      if (sink.Asked() && (FAILED(hr) || (SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && aborted)))
        hr = static_cast<HRESULT>(kShellCancelled);
      operation->Unadvise(cookie);
    }
  }  // the interfaces go before the apartment does
  return static_cast<uint32_t>(hr);
}

uint32_t ShellFileCopy(uintptr_t owner, const String& source, const String& dest, bool quiet, const String& title,
                       const TShellCancelCheck& cancel) {
  return ShellFileOperation(owner, source, dest, title, FO_COPY, quiet ? 0x2695 : 0x2691, cancel);
}

uint32_t ShellFileOperation(uintptr_t owner, const String& source, const String& dest, const String& title,
                            uint32_t func, uint16_t flags, const TShellCancelCheck& cancel) {
  // SHFileOperationW takes no cancel from its caller: the check can only keep it from starting.
  if (Cancelled(cancel)) return kShellCancelled;
  // Both name lists end in two NULs.
  std::wstring from = ToWide(source);
  // This adds one of the two NULs; the terminator behind c_str() is the other.
  from.push_back(L'\0');
  std::wstring to = ToWide(dest);
  to.push_back(L'\0');
  // The structure keeps only pointers, so the converted strings are named locals that live past
  // the call.
  const std::wstring progressTitle = ToWide(title);
  SHFILEOPSTRUCTW op{};
  op.hwnd = reinterpret_cast<HWND>(owner);
  op.wFunc = func;
  op.pFrom = from.c_str();
  op.pTo = dest.empty() ? nullptr : to.c_str();
  // The shell shows the progress title only with FOF_SIMPLEPROGRESS, so flag and title are set
  // together.
  op.fFlags = static_cast<FILEOP_FLAGS>(flags | (title.empty() ? 0 : FOF_SIMPLEPROGRESS));
  op.lpszProgressTitle = title.empty() ? nullptr : progressTitle.c_str();
  const int result = ::SHFileOperationW(&op);
  // Its abort flag counts only when the caller asked for a cancel (the shell's own aborts keep
  // their result, as without a check).
  if (op.fAnyOperationsAborted && Cancelled(cancel)) return kShellCancelled;
  // The shell's codes here are not HRESULTs, so a SUCCEEDED test would misread positive failures;
  // only 0 is success.
  return static_cast<uint32_t>(result);
}

}  // namespace kv
