#include "archive/zip_read.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/safe_format.h"
#include "platform/thread.h"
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

// What a directory entry's extra area says besides its ZIP64 values.
struct TEntryExtras {
  uint16_t AesVersion = 0, AesMode = 0, AesMethod = 0;
  TExtraField Name;  // the entry's encrypted name: its last 0x9909 field
  bool HasName = false;
};

// Walks an entry's extra area: ZIP64 values replace the 32-bit ones marked for them, in their
// order. The walk stays inside the area actually read: a field that claims more than remains is
// taken as far as it goes and ends the walk.
TEntryExtras WalkEntryExtras(const TByteBuffer& extra, int64_t& uncompressed, int64_t& compressed, int64_t& offset) {
  TEntryExtras found;
  for (const TExtraField& field : TExtraFields(extra.data(), extra.size())) {
    if (field.Tag == kTagZip64) {
      size_t used = 0;
      auto take = [&](int64_t& value) {
        if (value == kZip64Marker32 && used + 8 <= field.Size) {
          value = static_cast<int64_t>(LoadLE64(field.Data + used));
          used += 8;
        }
      };
      take(uncompressed);
      take(compressed);
      take(offset);
    } else if (field.Tag == kTagAes && field.Size >= 7) {
      found.AesVersion = LoadLE16(field.Data);
      found.AesMode = field.Data[4];
      found.AesMethod = LoadLE16(field.Data + 5);
    } else if (field.Tag == kTagEncryptedName) {
      // the last one is the entry's name; the ones before it are neither decrypted nor counted
      found.Name = field;
      found.HasName = true;
    }
  }
  return found;
}

}  // namespace

TZipRead::TZipRead(const String& ZipName, const RawByteString& Password, int32_t AKeyMode, int32_t ABufSize) try
    : TZip(ZipName, Password, AKeyMode, ABufSize, fmOpenRead) {
} catch (const EFOpenError& e) {
  throw EZipError(SafeFormat(kMsgErrorOpening, {ZipName}), kZipErrOpen, e.Message());
}

TZipRead::~TZipRead() { ClearFileList(); }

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
  EZipError error(SafeFormat(kMsgErrorReading, {ZName}), code, String());
  error.Cause = cause;
  if (cause == TZipCause::zcSegmentMissing) error.CausePath = FSplit->MissingSegment();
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
  FReader->Discard();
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

  uint8_t h[kCentralHeaderSize];
  if (!ReadExactly(*s, h, kCentralHeaderSize)) return kZipErrRead;
  if (LoadLE32(h) != kCentralHeaderSig) return kZipErrBadRecord;
  const uint16_t method = LoadLE16(h + 10);
  if (method != kMethodStored && method != kMethodDeflated && method != kMethodAes) return kZipErrMethod;

  const uint16_t versionNeeded = LoadLE16(h + 6);
  const uint16_t flag = LoadLE16(h + 8);
  const uint32_t timeStamp = LoadLE32(h + 12);
  const uint32_t crc = LoadLE32(h + 16);
  int64_t compressed = LoadLE32(h + 20);
  int64_t uncompressed = LoadLE32(h + 24);
  const uint16_t nameLength = LoadLE16(h + 28);
  const uint16_t extraLength = LoadLE16(h + 30);
  const uint16_t disk = LoadLE16(h + 34);
  const uint16_t attr = static_cast<uint16_t>(LoadLE32(h + 38));
  int64_t offset = LoadLE32(h + 42);

  RawByteString raw(nameLength, '\0');
  if (!ReadExactly(*s, raw.data(), nameLength)) return kZipErrRead;
  TByteBuffer extra(extraLength);
  if (!ReadExactly(*s, extra.data(), extraLength)) return kZipErrRead;

  const TEntryExtras extras = WalkEntryExtras(extra, uncompressed, compressed, offset);
  const bool encryptedName = extras.HasName && (flag & kFlagEncryptedNames);
  if (encryptedName && FEncrypt) {
    const TByteBuffer blob(extras.Name.Data, extras.Name.Data + extras.Name.Size);
    if (!raw.empty() && (blob.size() < 16 || !FEncryption->HasPreparedKey(blob.data()))) PrepareNameKeys(*s, blob);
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
      .DirLength = static_cast<uint32_t>(kCentralHeaderSize + nameLength + extraLength),
      .TimeStamp = timeStamp,
      .CRC = crc,
      .Attr = attr,
      .PkVersion = versionNeeded,
      .GpFlag = flag,
      .CompMethod = method,
      .EncVers = extras.AesVersion,
      .EncMode = extras.AesMode,
      .EncMeth = extras.AesMethod,
      .Segment = disk,
      .Offset = offset,
      .CSize = compressed,
      .USize = uncompressed,
  });
  FileList.Add(name, header.get());
  header.release();
  FEncryptedNames.push_back(encryptedName);
  return 0;
}

void TZipRead::PrepareNameKeys(TStream& s, const TByteBuffer& blob) {
  // A name stream holds the salt, the verifier, the name and the 10-byte code.
  const uint32_t saltLength = FCryptSaltLength(FEncryption->KeyMode());
  const size_t shortest = saltLength + kFCryptVerifierLength + 10;
  if (blob.size() < shortest) return;
  uint8_t salts[TEncryption::kMaxPreparedKeys][16];
  const uint8_t* saltOf[TEncryption::kMaxPreparedKeys];
  uint32_t count = 0;
  std::memcpy(salts[count], blob.data(), saltLength);
  saltOf[count] = salts[count];
  ++count;
  // Only a look: whatever is wrong with the entries ahead is found and reported when they are read.
  const int64_t back = s.Position();
  try {
    TByteBuffer extra;
    while (count < TEncryption::kMaxPreparedKeys) {
      uint8_t h[kCentralHeaderSize];
      if (s.Read(h, kCentralHeaderSize) != static_cast<int32_t>(kCentralHeaderSize) || LoadLE32(h) != kCentralHeaderSig)
        break;
      const uint16_t flag = LoadLE16(h + 8);
      const uint16_t nameLength = LoadLE16(h + 28);
      const uint16_t extraLength = LoadLE16(h + 30);
      extra.resize(extraLength);
      if (s.Seek(nameLength, TSeekOrigin::soCurrent) < 0 ||
          s.Read(extra.data(), extraLength) != static_cast<int32_t>(extraLength))
        break;
      if (nameLength == 0 || !(flag & kFlagEncryptedNames)) continue;
      // the field the entry's own read will decrypt: its last one
      const uint8_t* last = nullptr;
      for (const TExtraField& field : TExtraFields(extra.data(), extra.size())) {
        if (field.Tag == kTagEncryptedName) last = field.Size >= shortest ? field.Data : nullptr;
      }
      if (last) {
        std::memcpy(salts[count], last, saltLength);
        saltOf[count] = salts[count];
        ++count;
      }
    }
  } catch (const std::exception&) {
    // the look ends here
  }
  s.SetPosition(back);
  FEncryption->PrepareKeys(saltOf, count);
}

}  // namespace kv
