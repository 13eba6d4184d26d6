#include "archive/zip_read.h"

#include <algorithm>
#include <cstring>

#include "platform/safe_format.h"
#include "platform/thread.h"
#include "zipformat/codec.h"
#include "zipformat/format.h"

namespace kv {

namespace {

bool ReadExactly(TStream& s, void* buffer, int64_t count) {
  try {
    s.ReadBuffer(buffer, count);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TZipRead::TZipRead(const String& ZipName, const RawByteString& Password, int32_t AKeyMode, int32_t ABufSize) try
    : TZip(ZipName, Password, AKeyMode, ABufSize, fmOpenRead) {
  if (FEncryption) {
    FKeys = std::make_unique<TAesKeyCache>(Password.data(), Password.size());
    FEncryption->SetKeyCache(FKeys.get());
  }
} catch (const EFOpenError& e) {
  throw ZipFailure(TZipEvent::zeOpenFailed, TZipOperation::zoOpen, {ZipName}, e.Message());
}

TZipRead::~TZipRead() {
  if (FEncryption) FEncryption->SetKeyCache(nullptr);  // the cache goes before the decryptor
  ClearFileList();
}

void TZipRead::ClearFileList() {
  for (int32_t i = 0; i < FileList.Count(); ++i) delete FileList.Objects(i);
  FileList.Clear();
  FEncryptedNames.clear();
}

bool TZipRead::HasEncryptedName(int32_t Index) const {
  return Index >= 0 && static_cast<size_t>(Index) < FEncryptedNames.size() && FEncryptedNames[Index];
}

String TZipRead::Filename(int32_t Index) const {
  if (Index < 0 || Index >= FileList.Count()) return String();
  return FileList.Strings(Index);
}

bool TZipRead::IsEncrypted(int32_t Index) const {
  if (Index < 0 || Index >= FileList.Count()) return false;
  return (static_cast<const TPkHeader*>(FileList.Objects(Index))->GpFlag & kFlagEncrypted) != 0;
}

void TZipRead::FailReading(int32_t code, TZipCause cause) const {
  // the scan keeps its results as codes, each the code of one event in this operation
  Raise(ZipFailure(ZipEventOf(TZipOperation::zoReadDirectory, code), TZipOperation::zoReadDirectory, {ZName},
                   String()),
        cause);
}

void TZipRead::Raise(EZipError error, TZipCause cause, const String& missing) const {
  error.Cause = cause;
  if (cause == TZipCause::zcSegmentMissing) error.CausePath = missing.empty() ? FSplit->MissingSegment() : missing;
  throw error;
}

void TZipRead::ReadDirectory(TDirStat Callback) {
  TEndRecord end;
  if (!ReadEndRecord(*FStream, end)) FailReading(kZipErrBadRecord);

  uint64_t dirOffset;
  uint32_t count;
  int32_t numSeg;
  uint16_t dirSegment;
  if (end.NeedsZip64()) {
    TZip64Locator locator;
    TZip64EndRecord record;
    if (!ReadZip64Locator(*FStream, locator) || !ReadZip64EndRecord(*FStream, locator, record))
      FailReading(kZipErrBadRecord);
    dirOffset = record.DirOffset;
    count = static_cast<uint32_t>(record.Entries);
    numSeg = static_cast<int32_t>(record.ThisDisk);
    dirSegment = static_cast<uint16_t>(record.DirDisk);
  } else {
    dirOffset = end.DirOffset;
    count = end.Entries;
    numSeg = end.ThisDisk;
    dirSegment = end.DirDisk;
  }

  FNumSeg = numSeg;
  FCurSeg = FNumSeg;
  FSplit->SetLastSegment(FCurSeg);
  FLastBlock = {};
  FLastBlockSegment = -1;
  ClearFileList();
  bool nameFailed = false;

  // The directory is read file by file through a read-ahead of its own; the segment file in hand is
  // released on every way out.
  std::unique_ptr<TBufferedStream> directory;
  int32_t code = 0;
  if (!FSplit->OpenSegment(dirSegment)) {
    code = kZipErrSegment;
  } else {
    directory = std::make_unique<TBufferedStream>(FSplit->File());
    directory->SetPosition(static_cast<int64_t>(dirOffset));
    bod = static_cast<int64_t>(dirOffset);
    // No room is reserved for the count: a damaged count must fail at the first short read.
    for (uint32_t i = 0; i < count && code == 0; ++i) code = ReadEntry(i, directory, nameFailed, Callback);
  }
  directory.reset();
  FSplit->Release();

  if (code == 0 && nameFailed) code = kZipErrNoPassword;
  if (code == kZipErrSegment) FailReading(code, TZipCause::zcSegmentMissing);
  if (code == kZipErrNoPassword) FailReading(code, FNameCause);
  if (code != 0) FailReading(code);
}

int32_t TZipRead::ReadEntry(uint32_t index, std::unique_ptr<TBufferedStream>& directory, bool& nameFailed,
                            TDirStat Callback) {
  ProcessMessages();

  // A directory header never straddles two files: at the end of one, go on with the next.
  if (directory->Position() >= FSplit->FileSize()) {
    directory.reset();
    if (!FSplit->NextSegment()) return kZipErrSegment;
    directory = std::make_unique<TBufferedStream>(FSplit->File());
  }
  TStream* s = directory.get();

  uint8_t b[kCentralHeaderSize];
  if (!ReadExactly(*s, b, kCentralHeaderSize)) return kZipErrRead;
  TCentralHeader h;
  if (!DecodeCentralHeader(b, sizeof b, h)) return kZipErrBadRecord;
  if (h.Method != kMethodStored && h.Method != kMethodDeflated && h.Method != kMethodAes) return kZipErrMethod;
  const uint16_t flag = h.Flag;
  int64_t compressed = h.CSize;
  int64_t uncompressed = h.USize;
  int64_t offset = h.Offset;

  RawByteString raw(h.NameLength, '\0');
  if (!ReadExactly(*s, raw.data(), h.NameLength)) return kZipErrRead;
  TByteBuffer extra(h.ExtraLength);
  if (!ReadExactly(*s, extra.data(), h.ExtraLength)) return kZipErrRead;

  // The walk stays inside the area actually read: a field that claims more than remains is taken
  // as far as it goes and ends the walk.
  const TMemberExtras extras =
      DecodeMemberExtras(extra.data(), extra.size(), {&uncompressed, &compressed, &offset}, TZip64Marks::zmCurrent);
  const bool encryptedName = extras.HasName && (flag & kFlagEncryptedNames);
  if (encryptedName && FEncrypt) {
    const TByteBuffer blob(extras.Name.Blob, extras.Name.Blob + extras.Name.Size);
    if (!raw.empty()) PrepareNameKeys(*s, blob);
    // A failed name is never forgotten: a good one after it must not hide it.
    const bool hadName = !raw.empty();
    if (!DecryptName(blob, raw)) {
      // the first failure tells what went wrong
      if (!nameFailed) {
        FNameCause = !hadName ? TZipCause::zcUnknown
                     : FEncryption->LastCheckFailure() == TEncryption::TCheckFailure::cfPasswordCheck
                         ? TZipCause::zcWrongPassword
                         : TZipCause::zcNotAuthentic;
      }
      nameFailed = true;
    }
  }

  const String name = RemoveDrivePart(DecodeMemberName(raw, flag));

  if (FOnReadDirStatus) FOnReadDirStatus(static_cast<int32_t>(index), name);
  if (Callback) Callback(static_cast<int32_t>(index), name);

  auto header = std::make_unique<TPkHeader>(TPkHeader::TFields{
      .FName = raw,
      .DirLength = static_cast<uint32_t>(kCentralHeaderSize + h.NameLength + h.ExtraLength),
      .TimeStamp = h.TimeStamp,
      .CRC = h.Crc,
      .Attr = static_cast<uint16_t>(h.ExternalAttr),
      .PkVersion = h.VersionNeeded,
      .GpFlag = flag,
      .CompMethod = h.Method,
      .EncVers = extras.HasAes ? extras.Aes.Version : uint16_t{0},
      .EncMode = static_cast<uint16_t>(extras.HasAes ? extras.Aes.Strength : 0),
      .EncMeth = extras.HasAes ? extras.Aes.Method : uint16_t{0},
      .Segment = h.Disk,
      .Offset = offset,
      .CSize = compressed,
      .USize = uncompressed,
  });
  FileList.Add(name, header.get());
  header.release();
  FEncryptedNames.push_back(encryptedName);
  return 0;
}

void TZipRead::GatherNameSalts(TStream& s, uint32_t skip, uint32_t want, uint8_t (*salts)[16], uint32_t& count) {
  // A name stream holds the salt, the verifier, the name and the 10-byte code.
  const uint32_t saltLength = FCryptSaltLength(FEncryption->KeyMode());
  const size_t shortest = saltLength + kFCryptVerifierLength + 10;
  const uint32_t end = count + want;
  // Only a look: whatever is wrong with the entries ahead is found and reported when they are read.
  const int64_t back = s.Position();
  try {
    TByteBuffer extra;
    while (count < end) {
      uint8_t b[kCentralHeaderSize];
      TCentralHeader h;
      if (s.Read(b, kCentralHeaderSize) != static_cast<int32_t>(kCentralHeaderSize) ||
          !DecodeCentralHeader(b, sizeof b, h))
        break;
      extra.resize(h.ExtraLength);
      if (s.Seek(h.NameLength, TSeekOrigin::soCurrent) < 0 ||
          s.Read(extra.data(), h.ExtraLength) != static_cast<int32_t>(h.ExtraLength))
        break;
      if (h.NameLength == 0 || !(h.Flag & kFlagEncryptedNames)) continue;
      // the field the entry's own read will decrypt: its last one
      const TMemberExtras extras = DecodeMemberExtras(extra.data(), extra.size(), {}, TZip64Marks::zmCurrent);
      if (!extras.HasName || extras.Name.Size < shortest) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      std::memcpy(salts[count++], extras.Name.Blob, saltLength);
    }
  } catch (const std::exception&) {
    // the look ends here
  }
  s.SetPosition(back);
}

void TZipRead::PrepareNameKeys(TStream& s, const TByteBuffer& blob) {
  const int32_t mode = FEncryption->KeyMode();
  const uint32_t saltLength = FCryptSaltLength(mode);
  if (blob.size() < saltLength + kFCryptVerifierLength + 10) return;
  uint8_t salts[TAesKeyCache::kMaxBatch][16];
  const uint8_t* saltOf[TAesKeyCache::kMaxBatch];
  for (uint32_t k = 0; k < TAesKeyCache::kMaxBatch; ++k) saltOf[k] = salts[k];
  const uint32_t batch = FKeys->BatchSize();
  const bool ahead = FKeys->Workers() > 1;
  uint32_t count = 0;
  if (FKeys->Has(blob.data(), mode)) {
    // the first name of the batch derived ahead: the batch after it goes ahead now
    if (!ahead || FNameAheadCount == 0 || std::memcmp(FNameAheadSalt, blob.data(), saltLength) != 0) return;
    GatherNameSalts(s, FNameAheadCount - 1, batch, salts, count);
  } else {
    std::memcpy(salts[count++], blob.data(), saltLength);
    GatherNameSalts(s, 0, batch - 1, salts, count);
    FKeys->Prepare(mode, saltOf, count);
    FNameAheadCount = 0;
    if (!ahead || count < batch) return;
    count = 0;
    GatherNameSalts(s, batch - 1, batch, salts, count);
  }
  FKeys->PrepareAhead(mode, saltOf, count, true);
  FNameAheadCount = count;
  if (count > 0) std::memcpy(FNameAheadSalt, salts[0], saltLength);
}

}  // namespace kv
