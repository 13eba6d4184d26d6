// The data keys of encrypted members, derived in batches between members: the salts of the
// members ahead are read from their local headers (the same places their workers read), and their
// keys are derived together, split across the reader's workers, the next batch on the key helper
// threads while this one's members are written. Each key goes into the reader's key cache under
// its salt and the member's own key mode, the one its worker will ask for; nothing of the
// decryptor is changed.
#include <memory>

#include "archive/zip_read.h"
#include "workers/member_stream.h"
#include "zipformat/format.h"
#include "zipformat/probe.h"

namespace kv {

namespace {

// Directory entries one key batch looks through at most, for each salt it takes: plain members are
// passed over without reading, encrypted ones until a batch is full.
constexpr int32_t kKeyLookAheadPerSalt = 8;

}  // namespace

bool TZipRead::ReadMemberSalt(const TPkHeader& pkHeader, uint8_t* salt, int32_t& mode) {
  // The same place ReadMember reads the member from, and the header as the worker will read it.
  std::unique_ptr<TMemberStream> member;
  TZipCause cause;
  String ignored;
  if (OpenMemberStream(pkHeader, false, FEncryption.get(), member, cause, ignored) != TZipEvent::zeNone) return false;
  const TZipFileInfo& info = member->Info;
  // A member its worker would decrypt without a key needs none.
  if (!(info.Flag & kFlagEncrypted)) return false;
  mode = FEncryption->ModeFor(info.KeyMode);  // the member's own, as its worker takes it
  const int32_t saltLength = static_cast<int32_t>(FCryptSaltLength(mode));
  if (info.CSize < saltLength + static_cast<int64_t>(kFCryptVerifierLength + kFCryptMacLength)) return false;
  // (stored data that begin at a segment's end go on at the start of the next file)
  const bool read = member->Stored().Read(salt, saltLength) == saltLength;
  KeepBlock(*member);
  return read;
}

int32_t TZipRead::GatherSalts(int32_t from, uint8_t (*salts)[16], uint32_t& count, int32_t& batchMode) {
  count = 0;
  batchMode = 0;
  int32_t i = from;
  try {
    const uint32_t batch = FKeys->BatchSize();
    const int32_t end = from + std::min(FileList.Count() - from, kKeyLookAheadPerSalt * static_cast<int32_t>(batch));
    for (uint32_t looked = 0; i < end && looked < batch; ++i) {
      const auto* pkHeader = static_cast<const TPkHeader*>(FileList.Objects(i));
      if (!pkHeader || !(pkHeader->GpFlag & kFlagEncrypted)) continue;
      ++looked;
      int32_t mode = 0;
      // A member whose salt cannot be read is left to its worker, which meets the same fault.
      if (!ReadMemberSalt(*pkHeader, salts[count], mode)) continue;
      // one key mode per batch: a member of another begins the next one
      if (count > 0 && mode != batchMode) break;
      batchMode = mode;
      ++count;
    }
  } catch (...) {
    // the look ends here; the member that caused it reports its own fault when it is read
  }
  FSplit->Release();
  return i;
}

void TZipRead::PrepareDataKeys(int32_t Index) {
  if (!FKeys || ZipThread != nullptr) return;
  const bool inCurrent = Index >= FKeysFrom && Index < FKeysTo;
  const bool inAhead = Index >= FAheadFrom && Index < FAheadTo;
  if (inCurrent) return;
  // Only a look: the member's own read seeks to its header and starts from a clear system error,
  // so where this leaves the archive stream does not matter.
  uint8_t salts[TAesKeyCache::kMaxBatch][16];
  const uint8_t* saltOf[TAesKeyCache::kMaxBatch];
  for (uint32_t k = 0; k < TAesKeyCache::kMaxBatch; ++k) saltOf[k] = salts[k];
  uint32_t count = 0;
  int32_t batchMode = 0;
  if (inAhead) {
    // the batch derived ahead is the one in use now
    FKeysFrom = FAheadFrom;
    FKeysTo = FAheadTo;
  } else {
    FKeysFrom = Index;
    FKeysTo = GatherSalts(Index, salts, count, batchMode);
    FKeys->Prepare(batchMode, saltOf, count);  // also wipes what earlier batches left unused
  }
  // The keys of the members after this batch are derived while this batch's members are written.
  FAheadFrom = FKeysTo;
  FAheadTo = FAheadFrom < FileList.Count() ? GatherSalts(FAheadFrom, salts, count, batchMode) : FAheadFrom;
  if (FAheadTo > FAheadFrom) FKeys->PrepareAhead(batchMode, saltOf, count);
}

}  // namespace kv
