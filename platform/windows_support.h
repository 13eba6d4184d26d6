// The only way in to <windows.h> for the platform and file-system layers (Windows files only).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/scoped_handle.h"
#include "platform/text.h"

namespace kv {

// wchar_t has 16 bits on Windows, so the units are copied one for one and unpaired surrogates pass
// through unchanged.
inline std::wstring ToWide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
inline String FromWide(std::wstring_view s) { return String(s.begin(), s.end()); }

struct FileHandleTraits {
  using handle_type = HANDLE;
  // CreateFile reports failure with this value, not with null.
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
  using handle_type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  // Search handles need FindClose instead of CloseHandle, hence separate traits for the same
  // handle type.
  static void Close(HANDLE h) { ::FindClose(h); }
};
struct LocalMemTraits {
  using handle_type = HLOCAL;
  // Local memory handles, unlike the two above, use null for "none".
  static HLOCAL Invalid() { return nullptr; }
  static void Close(HLOCAL h) { ::LocalFree(h); }
};

using ScopedFileHandle = ScopedHandle<FileHandleTraits>;
using ScopedFindHandle = ScopedHandle<FindHandleTraits>;
using ScopedLocal = ScopedHandle<LocalMemTraits>;

}  // namespace kv
