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

#include "platform/text.h"

namespace kv {

inline std::wstring ToWide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
inline String FromWide(std::wstring_view s) { return String(s.begin(), s.end()); }

// One move-only owner for a handle kind: Traits supplies the invalid value and the close call.
template <class Traits>
class ScopedHandle {
 public:
  using handle_type = typename Traits::handle_type;
  ScopedHandle() : FHandle(Traits::Invalid()) {}
  explicit ScopedHandle(handle_type h) : FHandle(h) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& o) noexcept : FHandle(o.release()) {}
  ScopedHandle& operator=(ScopedHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  handle_type get() const { return FHandle; }
  bool valid() const { return FHandle != Traits::Invalid(); }
  handle_type release() {
    handle_type h = FHandle;
    FHandle = Traits::Invalid();
    return h;
  }
  void reset(handle_type h = Traits::Invalid()) {
    if (valid()) Traits::Close(FHandle);
    FHandle = h;
  }

 private:
  handle_type FHandle;
};

struct FileHandleTraits {
  using handle_type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
  using handle_type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::FindClose(h); }
};
struct LocalMemTraits {
  using handle_type = HLOCAL;
  static HLOCAL Invalid() { return nullptr; }
  static void Close(HLOCAL h) { ::LocalFree(h); }
};

using ScopedFileHandle = ScopedHandle<FileHandleTraits>;
using ScopedFindHandle = ScopedHandle<FindHandleTraits>;
using ScopedLocal = ScopedHandle<LocalMemTraits>;

}  // namespace kv
