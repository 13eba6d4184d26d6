// Byte buffers for secrets (password copy, keys, work buffers) that are overwritten with zeros
// before their memory is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kv {

// Overwrites n bytes at p with zeros. The stores go through a volatile pointer, so the optimiser
// cannot drop them even when the memory is freed right afterwards.
inline void SecureWipe(void* p, size_t n) noexcept {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

// A fixed-size byte buffer (zero-filled when made) that wipes itself when it is resized, assigned
// or destroyed. Move-only, so no stray copy of a secret is left behind.
class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(size_t size) { Resize(size); }
  SecureBuffer(const void* data, size_t size) { Assign(data, size); }
  ~SecureBuffer() { Clear(); }

  SecureBuffer(SecureBuffer&& other) noexcept : FData(std::move(other.FData)), FSize(other.FSize) {
    other.FSize = 0;
  }
  SecureBuffer& operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
      Clear();
      FData = std::move(other.FData);
      FSize = other.FSize;
      other.FSize = 0;
    }
    return *this;
  }
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  // Old contents are wiped; the new buffer is zero-filled.
  void Resize(size_t size) {
    Clear();
    if (size > 0) {
      FData.reset(new uint8_t[size]());
      FSize = size;
    }
  }
  void Assign(const void* data, size_t size) {
    Resize(size);
    if (size > 0) std::memcpy(FData.get(), data, size);
  }
  void Clear() noexcept {
    if (FData) SecureWipe(FData.get(), FSize);
    FData.reset();
    FSize = 0;
  }

  uint8_t* data() noexcept { return FData.get(); }
  const uint8_t* data() const noexcept { return FData.get(); }
  size_t size() const noexcept { return FSize; }
  bool empty() const noexcept { return FSize == 0; }
  uint8_t& operator[](size_t i) noexcept { return FData[i]; }
  const uint8_t& operator[](size_t i) const noexcept { return FData[i]; }

 private:
  std::unique_ptr<uint8_t[]> FData;
  size_t FSize = 0;
};

}  // namespace kv
