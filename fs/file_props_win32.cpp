/*
 * Reads and writes the property sets attached to a file through COM structured storage, and
 * implements the variant holder that carries their values. Both directions open the file through
 * one shared library object, then work set by set: reading hands each value over to the summary,
 * while writing only borrows the summary's values and commits the set. A variant owns what it
 * points to, so copies duplicate it and moves empty the source. The shared object calls the quiet
 * library loader during static initialization.
 */
#include <float.h>
#include <objbase.h>
#include <propidl.h>

#include <cstring>

#include "fs/com_ptr_win32.h"
#include "fs/file_props.h"
#include "platform/windows_support.h"

namespace kv {

static_assert(sizeof(PROPVARIANT) <= 24 && alignof(PROPVARIANT) <= 8, "TPropVariant cannot hold a PROPVARIANT");
static_assert(sizeof(TGuid) == sizeof(GUID), "TGuid has the layout of GUID");

namespace {

PROPVARIANT* PV(TPropVariant& v) { return static_cast<PROPVARIANT*>(v.Raw()); }
const PROPVARIANT* PV(const TPropVariant& v) { return static_cast<const PROPVARIANT*>(v.Raw()); }

// Copying the bytes avoids reading one struct type through a pointer to the other; the size
// assertion above makes the copy exact.
GUID ToGuid(const TGuid& g) {
  GUID r;
  std::memcpy(&r, &g, sizeof r);
  return r;
}
TGuid FromGuid(const GUID& g) {
  TGuid r;
  std::memcpy(static_cast<void*>(&r), &g, sizeof r);
  return r;
}

using StgOpenStorageExFn = HRESULT(WINAPI*)(const WCHAR*, DWORD, DWORD, DWORD, STGOPTIONS*, PSECURITY_DESCRIPTOR,
                                            REFIID, void**);

// The structured-storage library for the whole run: set up on the starting thread before main
// runs, released when the program ends.
class StorageLibrary {
 public:
  StorageLibrary() {
    OSVERSIONINFOW info{};
    // GetVersionExW fails unless the size is filled in first; a failure leaves FIsNT5 false and
    // selects the fallback in Open.
    info.dwOSVersionInfoSize = sizeof info;
    FIsNT5 = ::GetVersionExW(&info) && info.dwMajorVersion >= 5 && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    ::CoInitialize(nullptr);
    FOle32 = reinterpret_cast<HMODULE>(LoadLibraryQuiet(u"ole32.dll", SEM_NOOPENFILEERRORBOX));
    if (FOle32 != nullptr) {
      // Looked up at run time, so the program still starts on a system without this entry point.
      FOpenEx = reinterpret_cast<StgOpenStorageExFn>(reinterpret_cast<void*>(::GetProcAddress(FOle32, "StgOpenStorageEx")));
      if (FOpenEx == nullptr) {
        ::FreeLibrary(FOle32);
        // FOle32 and FOpenEx are either both set or both null, so the destructor frees the module
        // exactly once.
        FOle32 = nullptr;
      }
    }
  }
  ~StorageLibrary() {
    if (FOle32 != nullptr) ::FreeLibrary(FOle32);
    ::CoUninitialize();
  }
  StorageLibrary(const StorageLibrary&) = delete;
  StorageLibrary& operator=(const StorageLibrary&) = delete;

  // The file's property-set storage, opened for reading or for writing.
  HRESULT Open(const String& fileName, bool write, ComPtr<IPropertySetStorage>& out) const {
    const DWORD mode = write ? (STGM_READWRITE | STGM_SHARE_EXCLUSIVE) : (STGM_READ | STGM_SHARE_DENY_WRITE);
    const std::wstring name = ToWide(fileName);
    if (FIsNT5 && FOpenEx != nullptr)
      return FOpenEx(name.c_str(), mode, write ? STGFMT_FILE : STGFMT_ANY, 0, nullptr, nullptr,
                     IID_IPropertySetStorage, out.put_void());
    // The fallback opens the file as a compound file; out gets its own reference, so storage may
    // go at return.
    ComPtr<IStorage> storage;
    HRESULT hr = ::StgOpenStorage(name.c_str(), nullptr, mode, nullptr, 0, storage.put());
    if (hr != S_OK) return hr;
    return storage->QueryInterface(IID_IPropertySetStorage, out.put_void());
  }

 private:
  bool FIsNT5 = false;
  HMODULE FOle32 = nullptr;
  StgOpenStorageExFn FOpenEx = nullptr;
};

const StorageLibrary gStorage;

}  // namespace

TPropVariant::TPropVariant() noexcept {
  std::memset(FData, 0, sizeof FData);
  ::PropVariantInit(PV(*this));
}

TPropVariant::~TPropVariant() { ::PropVariantClear(PV(*this)); }

// Starts from an empty variant, since PropVariantCopy does not free what the target held.
TPropVariant::TPropVariant(const TPropVariant& other) : TPropVariant() {
  ::PropVariantCopy(PV(*this), PV(other));
}

TPropVariant& TPropVariant::operator=(const TPropVariant& other) {
  // Clearing first would destroy the value if source and target were the same object.
  if (this != &other) {
    ::PropVariantClear(PV(*this));
    ::PropVariantCopy(PV(*this), PV(other));
  }
  return *this;
}

TPropVariant::TPropVariant(TPropVariant&& other) noexcept {
  // A PROPVARIANT moves as its bytes; the source is left empty.
  std::memcpy(FData, other.FData, sizeof FData);
  // Without this both objects would hold the same pointers and both destructors would free them.
  std::memset(other.FData, 0, sizeof other.FData);
  ::PropVariantInit(PV(other));
}

TPropVariant& TPropVariant::operator=(TPropVariant&& other) noexcept {
  if (this != &other) {
    ::PropVariantClear(PV(*this));
    std::memcpy(FData, other.FData, sizeof FData);
    std::memset(other.FData, 0, sizeof other.FData);
    ::PropVariantInit(PV(other));
  }
  return *this;
}

uint16_t TPropVariant::VarType() const noexcept { return PV(*this)->vt; }

uint32_t GetFileSummary(const String& fileName, TFileSummary& summary) {
  // A failed open thus leaves an empty list, not the results of an earlier call.
  summary.clear();
  ComPtr<IPropertySetStorage> sets;
  HRESULT hr = gStorage.Open(fileName, false, sets);
  if (hr != S_OK) return static_cast<uint32_t>(hr);
  ComPtr<IEnumSTATPROPSETSTG> setEnum;
  hr = sets->Enum(setEnum.put());
  if (hr != S_OK) return static_cast<uint32_t>(hr);
  STATPROPSETSTG setInfo;
  ULONG fetched = 0;
  while (setEnum->Next(1, &setInfo, &fetched) == S_OK && fetched == 1) {
    // Added before the set is opened, so both failure paths below must take it off again.
    summary.push_back(TFilePropertySet{FromGuid(setInfo.fmtid), {}});
    ComPtr<IPropertyStorage> props;
    hr = sets->Open(setInfo.fmtid, STGM_READ | STGM_SHARE_EXCLUSIVE, props.put());
    if (hr != S_OK) {
      summary.pop_back();
      continue;
    }
    ComPtr<IEnumSTATPROPSTG> propEnum;
    if (props->Enum(propEnum.put()) != S_OK) {
      summary.pop_back();
      continue;
    }
    // The reference stays valid because summary does not grow until the next set.
    TFilePropertyArray& array = summary.back().PropArray;
    STATPROPSTG propInfo;
    while (propEnum->Next(1, &propInfo, &fetched) == S_OK && fetched == 1) {
      // The enumerator allocates the name for its caller; only the identifier is kept.
      if (propInfo.lpwstrName != nullptr) ::CoTaskMemFree(propInfo.lpwstrName);
      // Stays in the list with an empty value if the read below does not return S_OK.
      array.push_back(TFileProperty{propInfo.propid, {}});
      PROPSPEC spec{};
      spec.ulKind = PRSPEC_PROPID;
      spec.propid = propInfo.propid;
      PROPVARIANT value;
      ::PropVariantInit(&value);
      if (props->ReadMultiple(1, &spec, &value) == S_OK) {
        // The target is still empty, so nothing leaks; value must not be cleared after this.
        std::memcpy(array.back().PropVariant.Raw(), &value, sizeof value);  // the array takes it over
      } else {
        ::PropVariantClear(&value);
      }
    }
  }
  return static_cast<uint32_t>(hr);
}

uint32_t SetFileSummary(const String& fileName, const TFileSummary& summary) {
  if (summary.empty()) return 0;
  ComPtr<IPropertySetStorage> sets;
  HRESULT hr = gStorage.Open(fileName, true, sets);
  if (hr != S_OK) return static_cast<uint32_t>(hr);
  hr = S_OK;
  for (const TFilePropertySet& set : summary) {
    if (hr != S_OK) break;
    const GUID fmtid = ToGuid(set.FormatId);
    ComPtr<IPropertyStorage> props;
    // Create comes second because STGM_CREATE would replace an existing set and lose the
    // properties that are not in this summary.
    if (sets->Open(fmtid, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, props.put()) != S_OK)
      sets->Create(fmtid, &fmtid, PROPSETFLAG_DEFAULT, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, props.put());
    if (!props) continue;
    std::vector<PROPSPEC> specs(set.PropArray.size());
    std::vector<PROPVARIANT> values(set.PropArray.size());
    for (size_t i = 0; i < set.PropArray.size(); ++i) {
      specs[i].ulKind = PRSPEC_PROPID;
      specs[i].propid = set.PropArray[i].PropId;
      // Shallow copies: WriteMultiple only reads them, the summary keeps ownership.
      std::memcpy(&values[i], set.PropArray[i].PropVariant.Raw(), sizeof(PROPVARIANT));
    }
    // PID_FIRST_USABLE matters only for properties given by name; these all go by identifier.
    if (props->WriteMultiple(static_cast<ULONG>(specs.size()), specs.data(), values.data(), PID_FIRST_USABLE) == S_OK)
      hr = props->Commit(STGC_DEFAULT);
  }
  return static_cast<uint32_t>(hr);
}

uintptr_t LoadLibraryQuiet(const String& name, uint32_t errorMode) {
  // The error mode belongs to the whole process, so the old one is put back after the load.
  const UINT oldMode = ::SetErrorMode(errorMode);
  // With a zero mask the call only reads the control word. Floating-point exceptions are then
  // masked so that arithmetic in the library's start-up code does not trap, and the old mask
  // returns afterwards.
  const unsigned int oldMask = ::_controlfp(0, 0);
  ::_controlfp(oldMask | _EM_INVALID | _EM_ZERODIVIDE | _EM_OVERFLOW | _EM_UNDERFLOW, _MCW_EM);
  const HMODULE module = ::LoadLibraryW(ToWide(name).c_str());
  ::_controlfp(oldMask, _MCW_EM);
  ::SetErrorMode(oldMode);
  return reinterpret_cast<uintptr_t>(module);
}

}  // namespace kv
