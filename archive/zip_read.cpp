#include "archive/zip_read.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/safe_format.h"
#include "platform/thread.h"
#include "zipformat/format.h"

namespace kv {

namespace {

// Reads exactly count bytes at pos; false when the position cannot be reached or the data end.
bool ReadAt(TStream& s, int64_t pos, uint8_t* buffer, int32_t count) {
  if (pos < 0 || s.Seek(pos, TSeekOrigin::soBeginning) != pos) return false;
  return s.Read(buffer, count) == count;
}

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
} catch (const EFOpenError& e) {
  throw EZipError(SafeFormat(kMsgErrorOpening, {ZipName}), kZipErrOpen, e.Message());
}

TZipRead::~TZipRead() { ClearFileList(); }

void TZipRead::ClearFileList() {
  for (int32_t i = 0; i < FileList.Count(); ++i) delete FileList.Objects(i);
  FileList.Clear();
}

String TZipRead::Filename(int32_t Index) const {
  if (Index < 0 || Index >= FileList.Count()) return String();
  return FileList.Strings(Index);
}

bool TZipRead::IsEncrypted(int32_t Index) const {
  if (Index < 0 || Index >= FileList.Count()) return false;
  return (static_cast<const TPkHeader*>(FileList.Objects(Index))->GpFlag & kFlagEncrypted) != 0;
}

void TZipRead::FailReading(int32_t code) const {
  throw EZipError(SafeFormat(kMsgErrorReading, {ZName}), code, String());
}

void TZipRead::ReadDirectory(TDirStat Callback) {
  // The end record must be the file's last 22 bytes: archive comments are not supported.
  const int64_t size = FStream->Size();
  uint8_t end[kEndRecordSize];
  if (size < kEndRecordSize || !ReadAt(*FStream, size - kEndRecordSize, end, kEndRecordSize) ||
      LoadLE32(end) != kEndRecordSig)
    FailReading(kZipErrBadRecord);

  uint64_t dirOffset;
  uint32_t count;
  int32_t numSeg;
  uint16_t dirSegment;
  if (LoadLE32(end + 16) == 0xFFFFFFFF || LoadLE32(end + 12) == 0xFFFFFFFF || LoadLE16(end + 10) == 0xFFFF) {
    uint8_t locator[kZip64LocatorSize];
    if (!ReadAt(*FStream, size - kEndRecordSize - kZip64LocatorSize, locator, kZip64LocatorSize) ||
        LoadLE32(locator) != kZip64LocatorSig)
      FailReading(kZipErrBadRecord);
    uint8_t record[kZip64EndRecordSize];
    const uint64_t recordOffset = LoadLE64(locator + 8);
    if (recordOffset > static_cast<uint64_t>(INT64_MAX) ||
        !ReadAt(*FStream, static_cast<int64_t>(recordOffset), record, kZip64EndRecordSize) ||
        LoadLE32(record) != kZip64EndRecordSig)
      FailReading(kZipErrBadRecord);
    dirOffset = LoadLE64(record + 48);
    count = static_cast<uint32_t>(LoadLE64(record + 32));
    numSeg = static_cast<int32_t>(LoadLE32(record + 16));
    dirSegment = static_cast<uint16_t>(LoadLE32(record + 20));
  } else {
    dirOffset = LoadLE32(end + 16);
    count = LoadLE16(end + 10);
    numSeg = LoadLE16(end + 4);
    dirSegment = LoadLE16(end + 6);
  }

  FNumSeg = numSeg;
  FCurSeg = FNumSeg;
  ClearFileList();
  bool nameFailed = false;

  // The directory's segment file when it is not the main file; released on every way out.
  std::unique_ptr<TStream> segmentStream;
  uint16_t segment = dirSegment;
  int32_t code = 0;
  if (OpenSegment(segment, segmentStream) != 0) {
    code = kZipErrSegment;
  } else {
    SegmentStream(segment, segmentStream).SetPosition(static_cast<int64_t>(dirOffset));
    bod = static_cast<int64_t>(dirOffset);
    // No room is reserved for the count: a damaged count must fail at the first short read.
    for (uint32_t i = 0; i < count && code == 0; ++i)
      code = ReadEntry(i, segment, segmentStream, nameFailed, Callback);
  }
  segmentStream.reset();

  if (code == 0 && nameFailed) code = kZipErrNoPassword;
  if (code != 0) FailReading(code);
}

int32_t TZipRead::ReadEntry(uint32_t index, uint16_t& segment, std::unique_ptr<TStream>& segmentStream,
                            bool& nameFailed, TDirStat Callback) {
  ProcessMessages();

  // A directory header never straddles two files: at the end of one, go on with the next.
  TStream* s = &SegmentStream(segment, segmentStream);
  if (s->Position() >= s->Size()) {
    if (NextSegment(segment, segmentStream) != 0) return kZipErrSegment;
    s = &SegmentStream(segment, segmentStream);
  }

  uint8_t h[kCentralHeaderSize];
  if (!ReadExactly(*s, h, kCentralHeaderSize)) return kZipErrRead;
  if (LoadLE32(h) != kCentralHeaderSig) return kZipErrBadRecord;
  const uint16_t method = LoadLE16(h + 10);
  if (method != 0 && method != 8 && method != 99) return kZipErrMethod;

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

  // The field walk stays inside the area actually read: a field that claims more than remains
  // is taken as far as it goes and ends the walk.
  uint16_t aesVersion = 0, aesMode = 0, aesMethod = 0;
  int32_t remaining = extraLength;
  size_t pos = 0;
  while (remaining >= 4) {
    const uint16_t tag = LoadLE16(&extra[pos]);
    const uint16_t dataSize = LoadLE16(&extra[pos + 2]);
    const uint8_t* data = extra.data() + pos + 4;
    const size_t avail = std::min<size_t>(dataSize, extra.size() - pos - 4);
    if (tag == kTagZip64) {
      size_t used = 0;
      auto take = [&](int64_t& value) {
        if (value == 0xFFFFFFFF && used + 8 <= avail) {
          value = static_cast<int64_t>(LoadLE64(data + used));
          used += 8;
        }
      };
      take(uncompressed);
      take(compressed);
      take(offset);
    } else if (tag == kTagAes && avail >= 7) {
      aesVersion = LoadLE16(data);
      aesMode = data[4];
      aesMethod = LoadLE16(data + 5);
    } else if (tag == kTagEncryptedName && FEncrypt && (flag & kFlagEncryptedNames)) {
      const TByteBuffer blob(data, data + avail);
      if (!raw.empty() && (blob.size() < 16 || !FEncryption->HasPreparedKey(blob.data()))) PrepareNameKeys(*s, blob);
      // each attempt overwrites the mark: the last one decides
      nameFailed = !DecryptName(blob, raw);
    }
    remaining -= 4 + dataSize;
    pos += 4 + static_cast<size_t>(dataSize);
  }

  const String name = RemoveDrivePart(DecodeMemberName(raw, flag));

  if (FOnReadDirStatus) FOnReadDirStatus(static_cast<int32_t>(index), name);
  if (Callback) Callback(static_cast<int32_t>(index), name);

  auto header = std::make_unique<TPkHeader>(raw, TByteBuffer(), 0, kCentralHeaderSize + nameLength + extraLength,
                                            timeStamp, crc, attr, versionNeeded, flag, method, aesVersion, aesMode,
                                            aesMethod, disk, offset, compressed, uncompressed);
  FileList.Add(name, header.get());
  header.release();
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
      for (size_t pos = 0; pos + 4 <= extra.size();) {
        const uint16_t tag = LoadLE16(&extra[pos]);
        const size_t avail = std::min<size_t>(LoadLE16(&extra[pos + 2]), extra.size() - pos - 4);
        if (tag == kTagEncryptedName) {
          if (avail >= shortest) {
            std::memcpy(salts[count], &extra[pos + 4], saltLength);
            saltOf[count] = salts[count];
            ++count;
          }
          break;
        }
        pos += 4 + avail;
      }
    }
  } catch (const std::exception&) {
    // the look ends here
  }
  s.SetPosition(back);
  FEncryption->PrepareKeys(saltOf, count);
}

}  // namespace kv
