// The owner of system handles, OS-free: the kinds of Windows handles are in platform/
// windows_support.h, POSIX descriptors and directory streams in fs/fd_owner.h.
#pragma once

namespace kv {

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

}  // namespace kv
