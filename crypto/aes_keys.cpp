// Key derivation over (password, salt, key mode) and the keys prepared ahead (see aes_keys.h).
#include "crypto/aes_keys.h"

#include <algorithm>
#include <cstring>

#include "crypto/lane_helper.h"

namespace kv {

namespace {

// Without a valid key mode the password length picks one: from these lengths on, mode 2 and mode 3.
constexpr size_t kMode2PasswordLength = 32;
constexpr size_t kMode3PasswordLength = 48;

// The code is computed into, and the stored one copied into, zeroed areas of this size, and the
// whole areas are compared.
constexpr size_t kCodeArea = 32;

}  // namespace

// A valid request wins whatever the length: 3 with a 5-byte password stays 3, while 4 is no mode,
// so with 40 bytes it gives 2.
int32_t AesKeyModeFor(int32_t requested, size_t passwordLength) noexcept {
  if (AesValidMode(requested)) return requested;
  return passwordLength < kMode2PasswordLength ? 1 : (passwordLength < kMode3PasswordLength ? 2 : 3);
}

// Salt and material lengths both follow from the one mode, so salts of different modes need
// separate calls.
void AesDeriveMaterials(const TAesPassword& password, int32_t mode, const uint8_t* const* salts, uint32_t count,
                        uint8_t* const* materials) noexcept {
  Pbkdf2Sha1Batch(password.Data, password.Length, salts, FCryptSaltLength(mode), count, kFCryptIterations, materials,
                  FCryptMaterialLength(mode));
}

bool AesCodeMatches(TFCryptContext& ctx, const uint8_t* stored) noexcept {
  // Only the first 10 bytes of each area are filled; the other 22 stay zero on both sides and add
  // nothing to the difference.
  uint8_t expected[kCodeArea] = {};
  uint8_t given[kCodeArea] = {};
  FCryptEnd(expected, ctx);
  // The wipe has to follow FCryptEnd, which still needs the context to produce the code.
  SecureWipe(&ctx, sizeof ctx);
  std::memcpy(given, stored, kFCryptMacLength);
  uint8_t diff = 0;
  for (size_t i = 0; i < kCodeArea; ++i) diff |= static_cast<uint8_t>(expected[i] ^ given[i]);
  SecureWipe(expected, sizeof expected);
  return diff == 0;
}

// A hit uses up the prepared key. A second call for the same salt derives it again and gives the
// same bytes.
void TAesKeySource::Material(const uint8_t* salt, int32_t mode, uint8_t* material) const noexcept {
  if (Prepared != nullptr && Prepared->Take(salt, mode, material)) return;
  AesDeriveMaterials(Password, mode, &salt, 1, &material);
}

TAesKeyCache::TAesKeyCache(const void* password, size_t length) {
  // A longer password is cut to the limit, not refused.
  FPassword.Assign(password, std::min<size_t>(length, kFCryptMaxPassword));
}

TAesKeyCache::~TAesKeyCache() {
  // The helper thread reads the password and writes into FEntries, so it must be done before
  // either goes away.
  FinishAhead();
  SecureWipe(FEntries, sizeof FEntries);
}

TAesPassword TAesKeyCache::Password() const noexcept {
  return {FPassword.data(), static_cast<uint32_t>(FPassword.size())};
}

// The wipe leaves Ready false, so Find passes over these entries until the caller sets it. Salts
// are copied in, and material[i] points into the entry itself, so keys are derived straight into
// place.
void TAesKeyCache::FillBatch(uint32_t b, int32_t mode, const uint8_t* const* salts, uint32_t count,
                             uint8_t** material) noexcept {
  TEntry* batch = FEntries + b * kBatch;
  SecureWipe(batch, kBatch * sizeof(TEntry));
  for (uint32_t i = 0; i < count; ++i) {
    batch[i].Mode = mode;
    std::memcpy(batch[i].Salt, salts[i], FCryptSaltLength(mode));
    material[i] = batch[i].Material;
  }
}

void TAesKeyCache::Prepare(int32_t mode, const uint8_t* const* salts, uint32_t count) noexcept {
  // A batch still running would otherwise write its keys into entries already wiped or filled
  // again.
  FinishAhead();
  SecureWipe(FEntries, sizeof FEntries);
  // This batch goes into slot 0, so the next PrepareAhead picks slot 1 and leaves it alone.
  FNewest = 0;
  count = std::min(count, kBatch);
  // The cache is already empty here: an invalid mode or a zero count still drops the earlier keys.
  if (count == 0 || !AesValidMode(mode)) return;
  uint8_t* material[kBatch];
  FillBatch(0, mode, salts, count, material);
  AesDeriveMaterials(Password(), mode, salts, count, material);
  for (uint32_t i = 0; i < count; ++i) FEntries[i].Ready = true;
}

void TAesKeyCache::RunAheadJob(void* arg) noexcept {
  const auto* job = static_cast<const TAheadJob*>(arg);
  AesDeriveMaterials(job->Password, job->Mode, job->Salts, job->Count, job->Material);
}

void TAesKeyCache::PrepareAhead(int32_t mode, const uint8_t* const* salts, uint32_t count) noexcept {
  // There is one FAheadJob, so the previous job must end before its fields are overwritten.
  FinishAhead();
  count = std::min(count, kBatch);
  // the batch before the last one makes room
  const uint32_t b = 1 - FNewest;
  // The slots alternate: with FNewest 0 the new batch takes entries 8 to 15, and the one after it
  // entries 0 to 7.
  FNewest = b;
  if (count == 0 || !AesValidMode(mode)) {
    SecureWipe(FEntries + b * kBatch, kBatch * sizeof(TEntry));
    return;
  }
  FillBatch(b, mode, salts, count, FAheadJob.Material);
  FAheadJob.Password = Password();
  FAheadJob.Mode = mode;
  FAheadJob.Count = count;
  // The job points at the copies in the entries, since the caller's salts need not outlive this
  // call.
  for (uint32_t i = 0; i < count; ++i) FAheadJob.Salts[i] = FEntries[b * kBatch + i].Salt;
  if (StartOnHelper(&RunAheadJob, &FAheadJob, false)) {
    FAheadRunning = true;
  } else {
    RunAheadJob(&FAheadJob);  // no helper to be had: derived here, as Prepare would
  }
  // Ready is set even while the helper is deriving, so Has answers at once; the job writes only
  // Material, and Take does the waiting.
  for (uint32_t i = 0; i < count; ++i) FEntries[b * kBatch + i].Ready = true;
}

void TAesKeyCache::FinishAhead() noexcept {
  if (!FAheadRunning) return;
  WaitForHelper();
  FAheadRunning = false;
}

// The mode is checked first because it sets how many salt bytes are compared. With duplicate salts
// the lowest ready entry is found, and the next Take gets the other.
int32_t TAesKeyCache::Find(const uint8_t* salt, int32_t mode) const noexcept {
  if (!AesValidMode(mode)) return -1;
  for (uint32_t i = 0; i < 2 * kBatch; ++i) {
    const TEntry& key = FEntries[i];
    if (key.Ready && key.Mode == mode && std::memcmp(key.Salt, salt, FCryptSaltLength(mode)) == 0)
      return static_cast<int32_t>(i);
  }
  return -1;
}

bool TAesKeyCache::Has(const uint8_t* salt, int32_t mode) const noexcept { return Find(salt, mode) >= 0; }

bool TAesKeyCache::Take(const uint8_t* salt, int32_t mode, uint8_t* material) noexcept {
  const int32_t at = Find(salt, mode);
  if (at < 0) return false;
  // a key of the batch still being derived ahead: wait for it
  if (FAheadRunning && static_cast<uint32_t>(at) / kBatch == FNewest) FinishAhead();
  // Copy and wipe come after any wait; earlier, the copy could be incomplete and the helper could
  // write a key back into the wiped entry.
  std::memcpy(material, FEntries[at].Material, FCryptMaterialLength(mode));
  SecureWipe(&FEntries[at], sizeof FEntries[at]);
  return true;
}

}  // namespace kv
