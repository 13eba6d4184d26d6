// The encrypted body of one member as a stream of plain bytes: the ciphertext is read from the
// archive, decrypted and run through the authentication code as it is read, so that a member can
// be decrypted, inflated and written in one pass. Whether the data were authentic is known only
// after the whole body went through (Finish), which is why a member read this way may only be
// written somewhere it does not count until it has authenticated (a staging file).
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/encryption.h"
#include "platform/stream.h"

namespace kv {

class TDecryptingReader : public TStream {
 public:
  // source stands on the first byte of the body (behind salt and verifier, which the decryptor's
  // ReadHeader has consumed); bodyLength bytes of ciphertext follow, then the authentication code.
  TDecryptingReader(TStream& source, TEncryption& decryptor, int64_t bodyLength, int32_t blockSize);

  // Plain bytes from the position on; fewer than count only at the end of the body or when the
  // source fails (Failed).
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;  // not supported: 0
  // Position queries, and moving back over bytes already delivered (up to kGiveBack of them,
  // what a reader that read ahead gives back) or forward to the current position.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FLength; }

  // Decrypts what is left of the body without delivering it, then reads and compares the
  // authentication code behind it: true when the whole member is authentic. The source then
  // stands behind the code.
  bool Finish();
  bool Failed() const { return FFailed; }

  static constexpr int32_t kGiveBack = 1 << 17;

 private:
  bool Refill();

  TStream& FSource;
  TEncryption& FDecryptor;
  int64_t FLength;
  int64_t FDone = 0;         // body bytes read and decrypted so far
  std::vector<uint8_t> FBuf;  // plain bytes [FBufStart, FBufStart + FBufLen) of the body
  int64_t FBufStart = 0;
  int32_t FBufLen = 0;
  int32_t FCursor = 0;        // position - FBufStart
  int32_t FBlockSize;
  bool FFailed = false;
};

}  // namespace kv
