// One encrypted stream of the WinZip AES layout (salt, password verifier, AES-CTR body, 10-byte
// authentication code) read as a stream of plain bytes. Every decrypting path reads through it: a
// member's data on their way to the inflater, a member decrypted into temporary storage, an
// encrypted name (TEncryption::DecryptStream).
//
// The body is decrypted and run through the authentication code as it is read, so that a member
// can be decrypted, inflated and written in one pass. Whether it was authentic is known only after
// the whole body went through (Finish): a caller that writes bytes before then may only write them
// somewhere they do not count until the stream has authenticated (a staging file).
//
// A long body is read and decrypted ahead on a thread of its own (where the process may use two
// processors): while the caller inflates and writes one block, the next ones are read, decrypted
// and authenticated. The bytes, their order and the outcome are the same either way. Progress is
// reported on the reading thread, never on the one reading ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/aes_keys.h"
#include "crypto/callbacks.h"
#include "crypto/fcrypt.h"
#include "platform/stream.h"

namespace kv {

class TAesReadAhead;

class TAesReadStage : public TStream {
 public:
  // Bytes already delivered that can be given back by seeking (what an inflater read ahead).
  static constexpr int32_t kGiveBack = 1 << 17;
  // Below this a body is decrypted by the caller as it reads: starting the other thread costs more.
  static constexpr int64_t kAheadFrom = 4 << 20;

  struct TOptions {
    int32_t BlockSize = 1 << 16;   // ciphertext bytes read from the source at a time (>= 1)
    int64_t AheadFrom = kAheadFrom;  // body length from which blocks are read ahead; 0 never
    // Called with acDecrypt and the body bytes read so far once per block, before the block is
    // delivered, and once with 0 for an empty body; SpeedLimit is passed on unchanged.
    const TFileProgressEvent* Progress = nullptr;
    bool SpeedLimit = false;
    // Also receives which check failed (see CheckFailure), reset when the stream is opened; the
    // streams of several members may note theirs in one place at once.
    std::atomic<TAesCheckFailure>* NoteFailure = nullptr;
  };

  // source stands on the first salt byte; length is the whole stream (header and code included),
  // in key mode mode (1..3). Nothing is read before Open.
  TAesReadStage(TStream& source, int64_t length, int32_t mode, const TAesKeySource& keys, const TOptions& options);
  ~TAesReadStage() override;  // stops the reading ahead; wipes the cipher context
  TAesReadStage(const TAesReadStage&) = delete;
  TAesReadStage& operator=(const TAesReadStage&) = delete;

  // Reads the salt, keys the stream and checks the password verifier. False, with nothing read,
  // when length cannot hold header and code; false when the header cannot be read whole or the
  // verifier does not match (a password check failure).
  bool Open() noexcept;
  // Plain bytes from the position on; fewer than count only at the end of the body or when the
  // source fails (Failed). Throws only what the progress handler throws.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;  // not supported: 0
  // Position queries, and moving back over bytes already delivered (up to kGiveBack of them) or
  // forward to the current position.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FLength; }  // the body's length

  // Decrypts what is left of the body without delivering it, then reads and compares the
  // authentication code: true when the whole stream is authentic. The source then stands behind
  // the code. The keys are wiped either way.
  bool Finish() noexcept;
  // The whole body to dest (null: only checked) through buffer, then Finish. False on any failure,
  // a short write and an exception of dest or the progress handler included.
  bool CopyTo(TStream* dest, uint8_t* buffer, uint32_t size) noexcept;

  bool Failed() const { return FFailed; }
  TAesCheckFailure CheckFailure() const { return FCheckFailure; }
  // Whether blocks are being read ahead on another thread (tests).
  bool ReadsAhead() const { return FAhead != nullptr; }

 private:
  bool Refill();
  void StopAhead() noexcept;
  void Note(TAesCheckFailure failure) noexcept;
  void Report(int64_t count);

  TStream& FSource;
  const int64_t FStreamLength;
  const int32_t FMode;
  const TAesKeySource FKeys;
  const TOptions FOptions;
  TFCryptContext FCipher = {};
  bool FOpened = false;
  int64_t FLength = 0;        // body bytes
  int64_t FDone = 0;          // body bytes read and decrypted so far
  std::vector<uint8_t> FBuf;  // plain bytes [FBufStart, FBufStart + FBufLen) of the body
  int64_t FBufStart = 0;
  int32_t FBufLen = 0;
  int32_t FCursor = 0;  // position - FBufStart
  int32_t FBlockSize;
  bool FFailed = false;
  TAesCheckFailure FCheckFailure = TAesCheckFailure::cfNone;
  std::unique_ptr<TAesReadAhead> FAhead;
};

}  // namespace kv
