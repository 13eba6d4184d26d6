// Key derivation over (password, salt, key mode) and the keys prepared ahead (see aes_keys.h).
#include "crypto/aes_keys.h"

#include <algorithm>
#include <cstring>

#include "crypto/sha1.h"
#include "platform/thread.h"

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

void TAesKeySource::Material(const uint8_t* salt, int32_t mode, uint8_t* material) const noexcept {
  if (Prepared == nullptr) {
    AesDeriveMaterials(Password, mode, &salt, 1, &material);
    return;
  }
  if (Prepared->Take(salt, mode, material)) return;
  Pbkdf2Sha1BatchHere(Password.Data, Password.Length, &salt, FCryptSaltLength(mode), 1, kFCryptIterations, &material,
                      FCryptMaterialLength(mode));
}

TAesKeyCache::TAesKeyCache(const void* password, size_t length) {
  FPassword.Assign(password, std::min<size_t>(length, kFCryptMaxPassword));
  SetWorkers(ProcessorCount());
}

TAesKeyCache::~TAesKeyCache() {
  FAhead.Abandon();
  SecureWipe(FEntries, sizeof FEntries);
}

void TAesKeyCache::SetWorkers(int32_t workers) noexcept { FWorkers = std::clamp(workers, 1, kMaxWorkers); }

TAesPassword TAesKeyCache::Password() const noexcept {
  return {FPassword.data(), static_cast<uint32_t>(FPassword.size())};
}

void TAesKeyCache::DerivePart(void* arg, uint32_t part) noexcept {
  const auto* job = static_cast<const TBatchJob*>(arg);
  const uint32_t from = static_cast<uint32_t>(uint64_t{job->Count} * part / job->Parts);
  const uint32_t to = static_cast<uint32_t>(uint64_t{job->Count} * (part + 1) / job->Parts);
  Pbkdf2Sha1BatchHere(job->Password.Data, job->Password.Length, job->Salts + from, FCryptSaltLength(job->Mode),
                      to - from, kFCryptIterations, job->Material + from, FCryptMaterialLength(job->Mode));
}

void TAesKeyCache::FillBatch(uint32_t b, int32_t mode, const uint8_t* const* salts, uint32_t count,
                             TBatchJob& job) noexcept {
  TEntry* batch = FEntries + b * kMaxBatch;
  SecureWipe(batch, kMaxBatch * sizeof(TEntry));
  FCount[b] = count;
  job.Password = Password();
  job.Mode = mode;
  job.Count = count;
  // a salt's chains: one per 20-byte block of its material
  const uint32_t chains = (FCryptMaterialLength(mode) + kSha1DigestSize - 1) / kSha1DigestSize;
  const uint32_t perSlice = std::max(1u, kSliceChains / chains);
  job.Parts = (count + perSlice - 1) / perSlice;
  for (uint32_t i = 0; i < count; ++i) {
    batch[i].Mode = mode;
    std::memcpy(batch[i].Salt, salts[i], FCryptSaltLength(mode));
    job.Salts[i] = batch[i].Salt;
    job.Material[i] = batch[i].Material;
  }
}

void TAesKeyCache::Prepare(int32_t mode, const uint8_t* const* salts, uint32_t count) noexcept {
  const std::lock_guard<std::mutex> hold(FLock);
  // every key goes: what the batch ahead has not begun is not derived at all
  FAhead.Abandon();
  SecureWipe(FEntries, sizeof FEntries);
  FCount[0] = FCount[1] = 0;
  FNewest = 0;
  count = std::min(count, BatchSize());
  if (count == 0 || !AesValidMode(mode)) return;
  TBatchJob job;
  const uint32_t threads = static_cast<uint32_t>(FWorkers);
  FillBatch(0, mode, salts, count, job);
  RunKeyWork(&DerivePart, &job, job.Parts, threads);
  for (uint32_t i = 0; i < count; ++i) FEntries[i].Ready = true;
}

void TAesKeyCache::PrepareAhead(int32_t mode, const uint8_t* const* salts, uint32_t count, bool soon) noexcept {
  const std::lock_guard<std::mutex> hold(FLock);
  // the batch ahead before this one stays: it is finished, by this thread where no helper took it
  FAhead.Finish();
  count = std::min(count, BatchSize());
  // the batch before the last one makes room
  const uint32_t b = 1 - FNewest;
  FNewest = b;
  if (count == 0 || !AesValidMode(mode)) {
    SecureWipe(FEntries + b * kMaxBatch, kMaxBatch * sizeof(TEntry));
    FCount[b] = 0;
    return;
  }
  // the caller goes on with other work: the helpers alone derive this batch, a slice each
  const uint32_t helpers = static_cast<uint32_t>(FWorkers) - 1;
  FillBatch(b, mode, salts, count, FAheadJob);
  FAhead.Start(&DerivePart, &FAheadJob, FAheadJob.Parts, helpers, soon);
  for (uint32_t i = 0; i < count; ++i) FEntries[b * kMaxBatch + i].Ready = true;
}

int32_t TAesKeyCache::Find(const uint8_t* salt, int32_t mode) const noexcept {
  if (!AesValidMode(mode)) return -1;
  for (uint32_t b = 0; b < 2; ++b) {
    for (uint32_t i = b * kMaxBatch; i < b * kMaxBatch + FCount[b]; ++i) {
      const TEntry& key = FEntries[i];
      if (key.Ready && key.Mode == mode && std::memcmp(key.Salt, salt, FCryptSaltLength(mode)) == 0)
        return static_cast<int32_t>(i);
    }
  }
  return -1;
}

bool TAesKeyCache::Has(const uint8_t* salt, int32_t mode) const noexcept {
  const std::lock_guard<std::mutex> hold(FLock);
  return Find(salt, mode) >= 0;
}

bool TAesKeyCache::Take(const uint8_t* salt, int32_t mode, uint8_t* material) noexcept {
  const std::lock_guard<std::mutex> hold(FLock);
  const int32_t at = Find(salt, mode);
  if (at < 0) return false;
  // a key of the batch still being derived ahead: this thread joins in and waits for it
  if (FAhead.Active() && static_cast<uint32_t>(at) / kMaxBatch == FNewest) FAhead.Finish();
  std::memcpy(material, FEntries[at].Material, FCryptMaterialLength(mode));
  SecureWipe(&FEntries[at], sizeof FEntries[at]);
  return true;
}

}  // namespace kv
