// The encryption stream layer on arbitrary streams, with a fixed password, in all three key modes,
// with several work-buffer sizes, with and without a destination, and with stream lengths that
// agree with the data, miss them by a little, or are anything at all. Part of the inputs instead
// encrypt their bytes and read them back, intact or with one byte changed or cut short.
//
// Checks: a stream accepted as authentic has been read exactly to its declared end and gave
// exactly its body length, with or without a destination alike; what was encrypted
// decrypts to itself; a changed or shortened stream is never accepted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/encryption.h"
#include "fuzz/fuzz_support.h"
#include "platform/stream.h"

using namespace kv;

namespace {

constexpr int32_t kBufferSizes[] = {1, 16, 100, 4096, 524288};
constexpr size_t kBufferCount = sizeof kBufferSizes / sizeof kBufferSizes[0];

// One object per buffer size, as the archive keeps one for all its streams.
TEncryption& Encryption(size_t index) {
  static std::unique_ptr<TEncryption> objects[kBufferCount];
  if (!objects[index]) objects[index] = std::make_unique<TEncryption>(fuzz::kPassword, 1, kBufferSizes[index]);
  return *objects[index];
}

// Decrypts bytes as one stream of length sLength; on success also checks what must hold then.
bool Decrypt(TEncryption& enc, const std::vector<uint8_t>& bytes, int64_t sLength, bool withDest,
             std::vector<uint8_t>* plain) {
  TMemoryStream source;
  source.Data() = bytes;
  TMemoryStream dest;
  const bool ok = enc.DecryptStream(source, withDest ? &dest : nullptr, sLength, false);
  KV_FUZZ_CHECK(source.Position() >= 0 && source.Position() <= source.Size());
  if (ok) {
    KV_FUZZ_CHECK(source.Position() == sLength);
    if (withDest) KV_FUZZ_CHECK(dest.Size() == sLength - enc.GetHeaderSize() - enc.GetTrailerSize());
    if (plain) *plain = dest.Data();
  }
  return ok;
}

void FuzzRawStream(TEncryption& enc, fuzz::Input& in, uint8_t how) {
  const uint8_t lengthKind = (how >> 3) & 3;
  const int8_t delta = static_cast<int8_t>(in.Byte());
  const uint64_t anyLength = lengthKind == 2 ? in.U64() : 0;
  const std::vector<uint8_t> bytes = in.Rest();
  const int64_t size = static_cast<int64_t>(bytes.size());
  int64_t sLength = size;
  if (lengthKind == 1) sLength = size + delta;
  if (lengthKind == 2) sLength = static_cast<int64_t>(anyLength);
  const bool withDest = (how & 4) != 0;

  if (Decrypt(enc, bytes, sLength, withDest, nullptr)) {
    // Accepted: the other way of calling must accept it too.
    KV_FUZZ_CHECK(Decrypt(enc, bytes, sLength, !withDest, nullptr));
  }
}

void FuzzRoundTrip(TEncryption& enc, fuzz::Input& in, bool damage) {
  const uint32_t where = in.U32();
  const uint8_t mask = static_cast<uint8_t>(in.Byte() | 1);
  const bool cut = (where & 1) != 0;
  const std::vector<uint8_t> plain = in.Rest();

  TMemoryStream source;
  source.Data() = plain;
  TMemoryStream cipher;
  KV_FUZZ_CHECK(enc.EncryptStream(source, cipher, false));
  const int64_t total = cipher.Size();
  KV_FUZZ_CHECK(total == static_cast<int64_t>(plain.size()) + enc.GetHeaderSize() + enc.GetTrailerSize());
  std::vector<uint8_t> bytes = cipher.Data();

  if (!damage) {
    std::vector<uint8_t> back;
    KV_FUZZ_CHECK(Decrypt(enc, bytes, total, true, &back));
    KV_FUZZ_CHECK(back == plain);
    KV_FUZZ_CHECK(Decrypt(enc, bytes, total, false, nullptr));
    return;
  }
  const size_t at = (where >> 1) % bytes.size();
  if (cut) {
    // Shortened: declared as the shorter length, or still as the full one.
    bytes.resize(at);
    KV_FUZZ_CHECK(!Decrypt(enc, bytes, static_cast<int64_t>(at), true, nullptr));
    KV_FUZZ_CHECK(!Decrypt(enc, bytes, total, false, nullptr));
  } else {
    bytes[at] ^= mask;
    KV_FUZZ_CHECK(!Decrypt(enc, bytes, total, true, nullptr));
    KV_FUZZ_CHECK(!Decrypt(enc, bytes, total, false, nullptr));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz::Input in(data, size);
  const uint8_t setup = in.Byte();
  const uint8_t how = in.Byte();
  TEncryption& enc = Encryption((setup / 3) % kBufferCount);
  enc.SetKeyMode(1 + setup % 3);
  switch (how & 3) {
    case 0:
    case 1:
      FuzzRawStream(enc, in, how);
      break;
    case 2:
      FuzzRoundTrip(enc, in, false);
      break;
    default:
      FuzzRoundTrip(enc, in, true);
      break;
  }
  return 0;
}
