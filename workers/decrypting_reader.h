// The encrypted body of one member as a stream of plain bytes: the ciphertext is read from the
// archive, decrypted and run through the authentication code as it is read, so that a member can
// be decrypted, inflated and written in one pass. Whether the data were authentic is known only
// after the whole body went through (Finish), which is why a member read this way may only be
// written somewhere it does not count until it has authenticated (a staging file).
//
// A long body is read and decrypted ahead on a thread of its own (where the process may use two
// processors): while the caller inflates and writes one block, the next ones are read, decrypted
// and authenticated. The bytes, their order and the outcome are the same either way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/encryption.h"
#include "platform/stream.h"

namespace kv {

class TDecryptAhead;

class TDecryptingReader : public TStream {
 public:
  // source stands on the first byte of the body (behind salt and verifier, which the decryptor's
  // ReadHeader has consumed); bodyLength bytes of ciphertext follow, then the authentication code.
  // aheadFrom: the body length from which blocks are read and decrypted ahead on another thread
  // (when the process may use two processors); 0 never.
  TDecryptingReader(TStream& source, TEncryption& decryptor, int64_t bodyLength, int32_t blockSize,
                    int64_t aheadFrom = kAheadFrom);
  ~TDecryptingReader() override;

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
  // Below this a body is decrypted by the caller as it reads: starting the other thread costs more.
  static constexpr int64_t kAheadFrom = 4 << 20;
  // Whether blocks are being read ahead on another thread (tests).
  bool ReadsAhead() const { return FAhead != nullptr; }

 private:
  bool Refill();
  void StopAhead();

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
  std::unique_ptr<TDecryptAhead> FAhead;
};

}  // namespace kv
