// The authenticated AES file cipher (see fcrypt.h).
#include "crypto/fcrypt.h"

#include <cstring>

#include "crypto/lane_helper.h"
#include "crypto/secure_buffer.h"
#include "platform/bytes.h"

namespace kv {

namespace {

// Data pass through in pieces of this size, so that the HMAC pass and the counter-mode pass over one
// piece find it still in the first-level cache.
constexpr uint32_t kChunk = 16 * 1024;

void CtrTransform(uint8_t* data, uint32_t length, TFCryptContext& ctx) {
  // Finish the key stream block in use.
  while (length > 0 && ctx.EncrPos < kAesBlockSize) {
    *data++ ^= ctx.EncrBuffer[ctx.EncrPos++];
    --length;
  }
  if (length >= kAesBlockSize) {
    AesCtrXorBlocks(ctx.Aes, ctx.Nonce, data, length / kAesBlockSize);
    data += length / kAesBlockSize * kAesBlockSize;
    length %= kAesBlockSize;
  }
  if (length > 0) {
    AesCtrIncrement(ctx.Nonce);
    AesEncryptBlock(ctx.Nonce, ctx.EncrBuffer, ctx.Aes);
    ctx.EncrPos = 0;
    while (length > 0) {
      *data++ ^= ctx.EncrBuffer[ctx.EncrPos++];
      --length;
    }
  }
}

// Output blocks of one salt that run side by side; enough for the 4 blocks of mode 3.
constexpr uint32_t kPbkdf2Lanes = 4;
// Salts whose chains run side by side in one batch.
constexpr uint32_t kPbkdf2MaxBatch = 8;
// Below this many iterations handing chains to the helper thread costs more than it saves.
constexpr uint32_t kHelperMinIterations = 64;

struct TLaneJob {
  const THmacLanes* Lanes;
  const uint32_t* InnerState;
  const uint32_t* OuterState;
  uint32_t (*U)[5];
  uint32_t (*T)[5];
  size_t Count;
  uint32_t Iterations;
};

void RunLaneJob(void* arg) {
  const auto* job = static_cast<const TLaneJob*>(arg);
  job->Lanes->Iterate(job->InnerState, job->OuterState, job->U, job->T, job->Count, job->Iterations);
}

// The chains are independent: the helper thread takes the upper half while this thread computes
// the lower one.
void IterateLanes(const THmacLanes& impl, const uint32_t innerState[5], const uint32_t outerState[5],
                  uint32_t (*u)[5], uint32_t (*t)[5], uint32_t lanes, uint32_t count, bool shareLanes) {
  // a single chain cannot be split
  const uint32_t shared = lanes / 2;
  if (shareLanes && shared > 0 && count >= kHelperMinIterations) {
    const uint32_t own = lanes - shared;
    TLaneJob job{&impl, innerState, outerState, u + own, t + own, shared, count};
    if (StartOnHelper(&RunLaneJob, &job)) {
      impl.Iterate(innerState, outerState, u, t, own, count);
      WaitForHelper();
      return;
    }
  }
  impl.Iterate(innerState, outerState, u, t, lanes, count);
}

void Pbkdf2Batch(const uint8_t* password, uint32_t passwordLength, const uint8_t* const* salts, uint32_t saltLength,
                 uint32_t count, uint32_t iterations, uint8_t* const* out, uint32_t outLength, bool shareLanes) {
  if (iterations == 0) iterations = 1;  // RFC 2898 counts from 1
  const THmacLanes lanes = HmacSha1ChooseLanes();
  // The password-keyed state is made once; each iteration starts from its two chaining values
  // (after the inner and the outer pad block), so one HMAC costs two compressions.
  HmacContext keyed;
  HmacSha1Begin(keyed);
  HmacSha1Key(password, passwordLength, keyed);
  HmacSha1Data(nullptr, 0, keyed);
  uint32_t innerState[5], outerState[5];
  std::memcpy(innerState, keyed.Hash.Hash, sizeof innerState);
  uint8_t outerPad[kSha1BlockSize];
  for (uint32_t i = 0; i < kSha1BlockSize; ++i) {
    outerPad[i] = static_cast<uint8_t>(keyed.Key[i] ^ (kHmacInnerPad ^ kHmacOuterPad));
  }
  Sha1Context outer;
  Sha1Begin(outer);
  Sha1Hash(outerPad, kSha1BlockSize, outer);
  std::memcpy(outerState, outer.Hash, sizeof outerState);

  HmacContext salted;
  uint32_t u[kPbkdf2MaxBatch * kPbkdf2Lanes][5], t[kPbkdf2MaxBatch * kPbkdf2Lanes][5];
  uint8_t block[kSha1DigestSize];
  for (uint32_t first = 0; first < count; first += kPbkdf2MaxBatch) {
    const uint32_t batch = count - first < kPbkdf2MaxBatch ? count - first : kPbkdf2MaxBatch;
    // up to kPbkdf2Lanes output blocks of every salt per round
    for (uint32_t done = 0; done < outLength; done += kPbkdf2Lanes * kSha1DigestSize) {
      const uint32_t left = (outLength - done + kSha1DigestSize - 1) / kSha1DigestSize;
      const uint32_t perSalt = left < kPbkdf2Lanes ? left : kPbkdf2Lanes;
      const uint32_t index = done / kSha1DigestSize + 1;
      for (uint32_t s = 0; s < batch; ++s) {
        salted = keyed;
        HmacSha1Data(salts[first + s], saltLength, salted);
        for (uint32_t l = 0; l < perSalt; ++l) {
          HmacContext firstU = salted;
          uint8_t be[4];
          StoreBE32(be, index + l);
          HmacSha1Data(be, 4, firstU);
          HmacSha1End(block, kSha1DigestSize, firstU);
          SecureWipe(&firstU, sizeof firstU);
          uint32_t* lane = u[s * perSalt + l];
          for (int j = 0; j < 5; ++j) lane[j] = t[s * perSalt + l][j] = LoadBE32(block + 4 * j);
        }
      }
      IterateLanes(lanes, innerState, outerState, u, t, batch * perSalt, iterations - 1, shareLanes);
      for (uint32_t s = 0; s < batch; ++s) {
        for (uint32_t l = 0; l < perSalt; ++l) {
          const uint32_t at = done + l * kSha1DigestSize;
          for (int j = 0; j < 5; ++j) StoreBE32(block + 4 * j, t[s * perSalt + l][j]);
          const uint32_t take = outLength - at < kSha1DigestSize ? outLength - at : kSha1DigestSize;
          std::memcpy(out[first + s] + at, block, take);
        }
      }
    }
  }
  SecureWipe(&keyed, sizeof keyed);
  SecureWipe(&salted, sizeof salted);
  SecureWipe(&outer, sizeof outer);
  SecureWipe(outerPad, sizeof outerPad);
  SecureWipe(innerState, sizeof innerState);
  SecureWipe(outerState, sizeof outerState);
  SecureWipe(u, sizeof u);
  SecureWipe(t, sizeof t);
  SecureWipe(block, sizeof block);
}

}  // namespace

void Pbkdf2Sha1Batch(const uint8_t* password, uint32_t passwordLength, const uint8_t* const* salts,
                     uint32_t saltLength, uint32_t count, uint32_t iterations, uint8_t* const* out,
                     uint32_t outLength) noexcept {
  Pbkdf2Batch(password, passwordLength, salts, saltLength, count, iterations, out, outLength, true);
}

void Pbkdf2Sha1BatchHere(const uint8_t* password, uint32_t passwordLength, const uint8_t* const* salts,
                         uint32_t saltLength, uint32_t count, uint32_t iterations, uint8_t* const* out,
                         uint32_t outLength) noexcept {
  Pbkdf2Batch(password, passwordLength, salts, saltLength, count, iterations, out, outLength, false);
}

void Pbkdf2Sha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt, uint32_t saltLength,
                uint32_t iterations, uint8_t* out, uint32_t outLength) noexcept {
  Pbkdf2Sha1Batch(password, passwordLength, &salt, saltLength, 1, iterations, &out, outLength);
}

int32_t FCryptDeriveMaterial(int32_t mode, const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                             uint8_t* material) noexcept {
  if (passwordLength > kFCryptMaxPassword) return kFCryptPasswordTooLong;
  if (mode < kFCryptMinMode || mode > kFCryptMaxMode) return kFCryptBadMode;
  Pbkdf2Sha1(password, passwordLength, salt, FCryptSaltLength(mode), kFCryptIterations, material,
             FCryptMaterialLength(mode));
  return 0;
}

void FCryptInitFromMaterial(int32_t mode, const uint8_t* material, uint8_t verifier[2], TFCryptContext& ctx) noexcept {
  const uint32_t keyLength = FCryptKeyLength(mode);
  ctx.EncrPos = kAesBlockSize;  // the first byte needs a new key stream block
  std::memset(ctx.Nonce, 0, sizeof ctx.Nonce);
  AesSetEncryptKey(material, keyLength, ctx.Aes);
  HmacSha1Begin(ctx.Auth);
  HmacSha1Key(material + keyLength, keyLength, ctx.Auth);
  verifier[0] = material[2 * keyLength];
  verifier[1] = material[2 * keyLength + 1];
}

int32_t FCryptInit(int32_t mode, const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                   uint8_t verifier[2], TFCryptContext& ctx) noexcept {
  uint8_t material[kFCryptMaxMaterialLength];
  const int32_t result = FCryptDeriveMaterial(mode, password, passwordLength, salt, material);
  if (result == 0) FCryptInitFromMaterial(mode, material, verifier, ctx);
  SecureWipe(material, sizeof material);
  return result;
}

void FCryptEncrypt(uint8_t* data, uint32_t length, TFCryptContext& ctx) noexcept {
  while (length > 0) {
    const uint32_t n = length < kChunk ? length : kChunk;
    CtrTransform(data, n, ctx);
    HmacSha1Data(data, n, ctx.Auth);
    data += n;
    length -= n;
  }
}

void FCryptDecrypt(uint8_t* data, uint32_t length, TFCryptContext& ctx) noexcept {
  while (length > 0) {
    const uint32_t n = length < kChunk ? length : kChunk;
    HmacSha1Data(data, n, ctx.Auth);
    CtrTransform(data, n, ctx);
    data += n;
    length -= n;
  }
}

uint32_t FCryptEnd(uint8_t code[10], TFCryptContext& ctx) noexcept {
  HmacSha1End(code, kFCryptMacLength, ctx.Auth);
  return kFCryptMacLength;
}

}  // namespace kv
