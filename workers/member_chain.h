// The stages one member's stored bytes pass on their way to its data, chosen in one place: the
// decryption stage by the member's encryption (none; the AES reading stage in the member's own key
// mode, in one pass with the decoding or first into temporary storage), the decoding stage from the
// table of methods (stored, deflate), and the rules its output is held to (the declared size, the
// end of the deflate data, the CRC-32 or, for AES, the authentication code). The worker pumps the
// decoded bytes into its sink (TUnZipThread::PumpMember) and asks the chain whether they were whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "crypto/aes_read_stage.h"
#include "crypto/callbacks.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "zipformat/probe.h"
#include "zipformat/results.h"

namespace kv {

class TEncryption;

// One row per compression method: what decodes its bytes. A new method is one stage and one row.
struct TMemberMethod {
  uint16_t Method;
  // The decoding stage over length bytes of source, from its position; null: the bytes are the
  // data (copied as they are, exactly as many as the data's size).
  std::unique_ptr<TStream> (*OpenStage)(TStream& source, int64_t length);
  // Whether the data ended as their format ends them (deflate: with the final block); null: always.
  bool (*Ended)(TStream& stage);
};

// The row of method; fallback is the method a member whose method has no row is read with (a plain
// member's data are copied, an encrypted member's inflated).
const TMemberMethod& MemberMethod(int32_t method, uint16_t fallback);

class TMemberChain {
 public:
  // stored stands at the member's first stored byte (it and decryptor, which may be null, stay the
  // caller's and must outlive the chain).
  TMemberChain(TStream& stored, const TZipFileInfo& info, TEncryption* decryptor);
  ~TMemberChain();
  TMemberChain(const TMemberChain&) = delete;
  TMemberChain& operator=(const TMemberChain&) = delete;

  const TZipFileInfo& Info() const { return FInfo; }
  bool Encrypted() const;
  bool HasDecryptor() const { return FDecryptor != nullptr; }
  TEncryption* Decryptor() const { return FDecryptor; }
  // The decoding row: by the method before encryption for an AES member, else by Info.Method.
  const TMemberMethod& Method() const { return *FMethod; }

  struct TDecryptOptions {
    // Decrypted bytes go on to be decoded as they come, their authentication known at Authenticate
    // (the sink must not count before then); else the whole body is decrypted into Staging and
    // authenticated before anything is decoded.
    bool OnePass = false;
    int32_t BlockSize = 1 << 16;
    const TFileProgressEvent* Progress = nullptr;  // the staged decryption's reports (acDecrypt)
    // The temporary storage of the staged decryption for a body of that size ("encrypt.tmp").
    std::function<std::unique_ptr<TStream>(int64_t size)> Staging;
    uint8_t* Buffer = nullptr;  // the staged copy's block buffer
    uint32_t BufferSize = 0;
  };
  // Opens the decryption stage of an encrypted member (with a decryptor): the password check and,
  // staged, the whole body decrypted and authenticated. zeNone, or zeNotAuthentic with its cause
  // (the password check or the authentication code, or stored data too short to hold the
  // encryption's header and code).
  TZipEvent OpenDecryption(const TDecryptOptions& options, TZipCause& cause);
  // What the method decodes: the stored bytes, or the decrypted ones (staged: at the start of the
  // temporary storage), and how many there are (the stored size for a plain member).
  TStream& Plain();
  int64_t PlainLength() const { return FPlainLength; }
  // One pass: the rest of the body decrypted, and the authentication code compared. True when
  // authentic (also when there was nothing to authenticate); else cause says which check failed.
  bool Authenticate(TZipCause& cause);

  // The rules the output of an encrypted member is held to before its decoding: stored before
  // encryption, its length is known, so more than limit bytes (>= 0) is zeBeyondDeclaredSize and
  // fewer than a declared size zeDataDamaged.
  TZipEvent CheckDecryptedLength(int64_t limit) const;
  // ...and after it: produced bytes whose data ended (ended) with CRC-32 crc. An encrypted member
  // must be whole (its format's end, exactly a declared size: else zeDataDamaged) and AE-1's CRC
  // must match (zeCrcMismatch); a plain member's CRC must match (zeCrcMismatch).
  TZipEvent CheckOutput(int64_t produced, bool ended, uint32_t crc) const;

 private:
  TStream& FStored;
  const TZipFileInfo FInfo;
  TEncryption* FDecryptor;
  const TMemberMethod* FMethod;
  std::unique_ptr<TAesReadStage> FDecrypt;  // one pass: the stage the method reads
  std::unique_ptr<TStream> FStaging;        // staged: the decrypted body
  int64_t FPlainLength = 0;
};

}  // namespace kv
