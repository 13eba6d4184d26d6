// File property sets: all property sets of a file read into a summary, and a summary written into
// another file, through the structured-storage interfaces of Windows (IPropertySetStorage,
// IPropertyStorage). The Windows build initialises COM on the starting thread and looks up
// StgOpenStorageEx in ole32.dll before main runs, and releases both when the program ends.
// POSIX has no property sets: an existing file reads as an empty summary.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace kv {

// A property value as the system returns it: a PROPVARIANT on Windows (which owns what it points
// to, and is copied and released with it); always empty (VT_EMPTY) on POSIX.
class TPropVariant {
 public:
  TPropVariant() noexcept;
  ~TPropVariant();
  TPropVariant(const TPropVariant& other);
  TPropVariant& operator=(const TPropVariant& other);
  TPropVariant(TPropVariant&& other) noexcept;
  TPropVariant& operator=(TPropVariant&& other) noexcept;

  uint16_t VarType() const noexcept;  // the PROPVARIANT type (VT_EMPTY = 0)
  // The PROPVARIANT itself (Windows files only).
  void* Raw() noexcept { return FData; }
  const void* Raw() const noexcept { return FData; }

 private:
  alignas(8) unsigned char FData[24];
};

struct TGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  friend bool operator==(const TGuid&, const TGuid&) = default;
};

struct TFileProperty {
  uint32_t PropId = 0;       // the property's identifier within its set
  TPropVariant PropVariant;  // VT_EMPTY when reading the value failed
};
using TFilePropertyArray = std::vector<TFileProperty>;

struct TFilePropertySet {
  TGuid FormatId;                // the set's format identifier
  TFilePropertyArray PropArray;  // in the order the system enumerated them
};
// The sets of a file, in the order the system enumerated them.
using TFileSummary = std::vector<TFilePropertySet>;

// Empties summary, then reads every property set of fileName into it. A set that cannot be opened
// is left out and its HRESULT is kept as the result unless a later set opens; a set that cannot be
// enumerated is left out silently; a value that cannot be read is stored as VT_EMPTY. Returns an
// HRESULT: 0, STG_E_FILENOTFOUND for a missing file, STG_E_SHAREVIOLATION when it is open
// elsewhere, ... A summary whose reading failed part-way keeps the sets read. POSIX: 0 and an
// empty summary for an existing file.
uint32_t GetFileSummary(const String& fileName, TFileSummary& summary);

// Writes summary into fileName: 0 without opening the file when summary has no sets. Each set is
// opened, or created with its format identifier, and written whole; sets that cannot be opened,
// created or written are passed over. Fails (HRESULT) only when the file cannot be opened or a
// commit fails; sets committed before stay. POSIX: no set can be created, so only a missing file
// fails.
uint32_t SetFileSummary(const String& fileName, const TFileSummary& summary);

// Loads a library with the process error mode set to errorMode and the floating-point exceptions
// invalid operation, division by zero, overflow and underflow masked, restoring both afterwards.
// Returns the module handle, 0 on failure. POSIX: dlopen, errorMode has no meaning there.
uintptr_t LoadLibraryQuiet(const String& name, uint32_t errorMode);

}  // namespace kv
