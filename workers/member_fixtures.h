// Test helpers for the workers: member bytes built in the test (deflate, stored deflate blocks,
// WinZip AES encryption), streams that fail on purpose, a progress recorder and waiting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/callbacks.h"
#include "crypto/encryption.h"
#include "platform/stream.h"
#include "platform/thread.h"
#include "testsupport/deflate.h"
#include "zipformat/probe.h"

namespace kv::test {

using ByteVec = std::vector<uint8_t>;

// Compressible bytes (n of them), and incompressible ones.
ByteVec Pattern(size_t n, uint32_t seed = 1);
ByteVec Noise(size_t n, uint32_t seed = 2);
uint32_t Crc(const ByteVec& b);

// Raw deflate data of exactly `total` bytes (>= 5) made of stored blocks; what they inflate to is
// returned in `plain`.
ByteVec StoredDeflateOfSize(size_t total, ByteVec& plain);
// One WinZip AES stream (salt, verifier, ciphertext, authentication code) in enc's key mode.
ByteVec Encrypt(TEncryption& enc, const ByteVec& plain);

// A member as the extraction workers see it.
TZipFileInfo StoredInfo(const ByteVec& data);
TZipFileInfo DeflatedInfo(const ByteVec& data, const ByteVec& packed);
// AES member: method 99, flag bit 0; crc 0 for AE-2.
TZipFileInfo AesInfo(const ByteVec& stored, uint32_t crc, int32_t keyMode, size_t usize);

// A memory stream holding bytes, positioned at `position`.
void Load(TMemoryStream& s, const ByteVec& data, int64_t position = 0);
ByteVec Contents(TMemoryStream& s);

// A destination whose writes fail or fall short.
class FailingStream : public TMemoryStream {
 public:
  enum Kind { kWriteFileError, kOtherError, kShortWrite };
  FailingStream(Kind kind, int32_t code = 0, int failAfterBlocks = 0)
      : FKind(kind), FCode(code), FFailAfter(failAfterBlocks) {}
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  Kind FKind;
  int32_t FCode;
  int FFailAfter;
  int FWrites = 0;
};

// A memory stream that counts reads and tells when it has been freed.
class WatchedStream : public TMemoryStream {
 public:
  explicit WatchedStream(bool* freed = nullptr) : FFreed(freed) {}
  ~WatchedStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int reads = 0;

 private:
  bool* FFreed;
};

// Records progress reports from any thread.
struct ProgressLog {
  struct Event {
    TFileAction action;
    int64_t count;
    bool speedLimit;
    bool onMainThread;
  };
  std::mutex lock;
  std::vector<Event> events;
  TFileProgressEvent Handler();
  std::vector<Event> Snapshot();
};

// Waits pumping until the worker is done; false after `seconds` (a hang in the test, not a pass).
template <class W>
bool WaitDone(W& worker, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  WaitPumping([&] { return worker.Done(); }, [&] { return std::chrono::steady_clock::now() > deadline; });
  return worker.Done();
}

// Names of the entries of a directory.
std::vector<std::string> DirEntries(const std::filesystem::path& dir);

inline constexpr int32_t kBlock = 65536;
inline const RawByteString kPassword = "correct horse";

}  // namespace kv::test
