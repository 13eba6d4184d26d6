// The record codec (see codec.h).
#include "zipformat/codec.h"

#include "platform/bytes.h"

namespace kv {

namespace {

// Low byte first, built with shifts, so the result doesn't depend on the host's byte order and
// LoadLE16 reads it back. The vendor 0x4541 goes out as 0x41, 0x45, which reads "AE" in the file.
void Put16(TByteBuffer& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(TByteBuffer& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(TByteBuffer& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The order of the tests matters: the pointer and the size are checked before LoadLE32 touches the
// first four bytes. Callers pass the whole fixed size of their record as needed, so once this
// returns true they load every field by offset without further checks.
bool Starts(const uint8_t* in, size_t size, size_t needed, uint32_t signature) {
  return in && size >= needed && LoadLE32(in) == signature;
}

// dataSize counts the data alone, without these 4 header bytes, and has to fit the 16 bits it is
// stored in.
void PutFieldHeader(TByteBuffer& out, uint16_t tag, size_t dataSize) {
  Put16(out, tag);
  Put16(out, static_cast<uint16_t>(dataSize));
}

}  // namespace

// On false h keeps what it held. NameLength and ExtraLength are only reported: size is checked
// against the fixed part, so whoever reads the name or extra area must check that those bytes are
// there.
bool DecodeLocalHeader(const uint8_t* in, size_t size, TLocalHeader& h) {
  if (!Starts(in, size, kLocalHeaderSize, kLocalHeaderSig)) return false;
  h.VersionNeeded = LoadLE16(in + lfh::kVersionNeeded);
  h.Flag = LoadLE16(in + lfh::kFlag);
  h.Method = LoadLE16(in + lfh::kMethod);
  h.TimeStamp = LoadLE32(in + lfh::kTimeStamp);
  h.Crc = LoadLE32(in + lfh::kCrc);
  h.CSize = LoadLE32(in + lfh::kCSize);
  h.USize = LoadLE32(in + lfh::kUSize);
  h.NameLength = LoadLE16(in + lfh::kNameLength);
  h.ExtraLength = LoadLE16(in + lfh::kExtraLength);
  return true;
}

// No offsets are used here: the order and width of the calls are the layout, and they must agree
// with the lfh constants. ExtraLength, for example, lands at 28 and ends the 30 bytes.
void AppendLocalHeader(TByteBuffer& out, const TLocalHeader& h) {
  Put32(out, kLocalHeaderSig);
  Put16(out, h.VersionNeeded);
  Put16(out, h.Flag);
  Put16(out, h.Method);
  Put32(out, h.TimeStamp);
  Put32(out, h.Crc);
  Put32(out, h.CSize);
  Put32(out, h.USize);
  Put16(out, h.NameLength);
  Put16(out, h.ExtraLength);
}

// The 32-bit CSize, USize and Offset come out raw. Where one holds kZip64Marker32 the real value
// is in the ZIP64 extra field, which DecodeMemberExtras applies to 64-bit copies.
bool DecodeCentralHeader(const uint8_t* in, size_t size, TCentralHeader& h) {
  if (!Starts(in, size, kCentralHeaderSize, kCentralHeaderSig)) return false;
  h.MadeBy = LoadLE16(in + cdh::kMadeBy);
  h.VersionNeeded = LoadLE16(in + cdh::kVersionNeeded);
  h.Flag = LoadLE16(in + cdh::kFlag);
  h.Method = LoadLE16(in + cdh::kMethod);
  h.TimeStamp = LoadLE32(in + cdh::kTimeStamp);
  h.Crc = LoadLE32(in + cdh::kCrc);
  h.CSize = LoadLE32(in + cdh::kCSize);
  h.USize = LoadLE32(in + cdh::kUSize);
  h.NameLength = LoadLE16(in + cdh::kNameLength);
  h.ExtraLength = LoadLE16(in + cdh::kExtraLength);
  h.CommentLength = LoadLE16(in + cdh::kCommentLength);
  h.Disk = LoadLE16(in + cdh::kDisk);
  h.InternalAttr = LoadLE16(in + cdh::kInternalAttr);
  h.ExternalAttr = LoadLE32(in + cdh::kExternalAttr);
  h.Offset = LoadLE32(in + cdh::kOffset);
  return true;
}

// The call order must match the cdh offsets: ExternalAttr follows three 16-bit fields at 38, and
// Offset at 42 closes the 46 bytes.
void AppendCentralHeader(TByteBuffer& out, const TCentralHeader& h) {
  Put32(out, kCentralHeaderSig);
  Put16(out, h.MadeBy);
  Put16(out, h.VersionNeeded);
  Put16(out, h.Flag);
  Put16(out, h.Method);
  Put32(out, h.TimeStamp);
  Put32(out, h.Crc);
  Put32(out, h.CSize);
  Put32(out, h.USize);
  Put16(out, h.NameLength);
  Put16(out, h.ExtraLength);
  Put16(out, h.CommentLength);
  Put16(out, h.Disk);
  Put16(out, h.InternalAttr);
  Put32(out, h.ExternalAttr);
  Put32(out, h.Offset);
}

bool DecodeEndRecord(const uint8_t* in, size_t size, TEndRecord& r) {
  if (!Starts(in, size, kEndRecordSize, kEndRecordSig)) return false;
  r.ThisDisk = LoadLE16(in + eocd::kThisDisk);
  r.DirDisk = LoadLE16(in + eocd::kDirDisk);
  r.EntriesHere = LoadLE16(in + eocd::kEntriesHere);
  r.Entries = LoadLE16(in + eocd::kEntries);
  r.DirSize = LoadLE32(in + eocd::kDirSize);
  r.DirOffset = LoadLE32(in + eocd::kDirOffset);
  r.CommentLength = LoadLE16(in + eocd::kCommentLength);
  return true;
}

// Writes 22 bytes; the comment itself, CommentLength bytes long, is for the caller to append.
void AppendEndRecord(TByteBuffer& out, const TEndRecord& r) {
  Put32(out, kEndRecordSig);
  Put16(out, r.ThisDisk);
  Put16(out, r.DirDisk);
  Put16(out, r.EntriesHere);
  Put16(out, r.Entries);
  Put32(out, r.DirSize);
  Put32(out, r.DirOffset);
  Put16(out, r.CommentLength);
}

bool DecodeZip64Locator(const uint8_t* in, size_t size, TZip64Locator& l) {
  if (!Starts(in, size, kZip64LocatorSize, kZip64LocatorSig)) return false;
  l.RecordDisk = LoadLE32(in + z64loc::kRecordDisk);
  l.RecordOffset = LoadLE64(in + z64loc::kRecordOffset);
  l.TotalDisks = LoadLE32(in + z64loc::kTotalDisks);
  return true;
}

void AppendZip64Locator(TByteBuffer& out, const TZip64Locator& l) {
  Put32(out, kZip64LocatorSig);
  Put32(out, l.RecordDisk);
  Put64(out, l.RecordOffset);
  Put32(out, l.TotalDisks);
}

bool DecodeZip64EndRecord(const uint8_t* in, size_t size, TZip64EndRecord& r) {
  if (!Starts(in, size, kZip64EndRecordSize, kZip64EndRecordSig)) return false;
  r.RecordSize = LoadLE64(in + z64eocd::kRecordSize);
  r.MadeBy = LoadLE16(in + z64eocd::kMadeBy);
  r.VersionNeeded = LoadLE16(in + z64eocd::kVersionNeeded);
  r.ThisDisk = LoadLE32(in + z64eocd::kThisDisk);
  r.DirDisk = LoadLE32(in + z64eocd::kDirDisk);
  r.EntriesHere = LoadLE64(in + z64eocd::kEntriesHere);
  r.Entries = LoadLE64(in + z64eocd::kEntries);
  r.DirSize = LoadLE64(in + z64eocd::kDirSize);
  r.DirOffset = LoadLE64(in + z64eocd::kDirOffset);
  return true;
}

// RecordSize is written as given, not computed. In ZIP it leaves out the signature and itself, 12
// bytes, so for the 56 bytes written here it is 44.
void AppendZip64EndRecord(TByteBuffer& out, const TZip64EndRecord& r) {
  Put32(out, kZip64EndRecordSig);
  Put64(out, r.RecordSize);
  Put16(out, r.MadeBy);
  Put16(out, r.VersionNeeded);
  Put32(out, r.ThisDisk);
  Put32(out, r.DirDisk);
  Put64(out, r.EntriesHere);
  Put64(out, r.Entries);
  Put64(out, r.DirSize);
  Put64(out, r.DirOffset);
}

// d is input as well as output: Zip64 must be set before the call, as nothing in the descriptor
// tells the two layouts apart. It picks the size demanded, 24 or 16 bytes, and then the width of
// the loads.
bool DecodeDataDescriptor(const uint8_t* in, size_t size, TDataDescriptor& d) {
  if (!Starts(in, size, d.Zip64 ? dd::kZip64Size : dd::kSize, kDataDescriptorSig)) return false;
  d.Crc = LoadLE32(in + dd::kCrc);
  if (d.Zip64) {
    d.CSize = LoadLE64(in + dd::kCSize);
    // USize follows CSize directly, so its place depends on the width: 8 + 8 = 16 here, 8 + 4 = 12
    // in the short layout.
    d.USize = LoadLE64(in + dd::kCSize + 8);
  } else {
    d.CSize = LoadLE32(in + dd::kCSize);
    d.USize = LoadLE32(in + dd::kCSize + 4);
  }
  return true;
}

void AppendDataDescriptor(TByteBuffer& out, const TDataDescriptor& d) {
  Put32(out, kDataDescriptorSig);
  Put32(out, d.Crc);
  if (d.Zip64) {
    Put64(out, d.CSize);
    Put64(out, d.USize);
  } else {
    // Only the low 32 bits are kept, so a size above 0xFFFFFFFF needs Zip64 set.
    Put32(out, static_cast<uint32_t>(d.CSize));
    Put32(out, static_cast<uint32_t>(d.USize));
  }
}

void AppendSpanningMarker(TByteBuffer& out) { Put32(out, kSpanningMarker); }

// data must not point into out: the header is appended first, and that growth may move the buffer.
void AppendExtraField(TByteBuffer& out, uint16_t tag, const uint8_t* data, size_t size) {
  PutFieldHeader(out, tag, size);
  out.insert(out.end(), data, data + size);
}

// Unmarked targets use up no data. With the first and third of three marked and 16 data bytes, the
// first takes bytes 0-7 and the third bytes 8-15. With only 8 bytes the first is still replaced,
// the third is left alone and the result is false.
bool DecodeZip64Extra(const TExtraField& field, const TZip64Target* targets, size_t count) {
  size_t used = 0;
  bool complete = true;
  for (size_t i = 0; i < count; ++i) {
    if (!targets[i].Marked) continue;
    // Tested before the load, so a partial value is never read: with 20 data bytes two values are
    // taken, then 16 + 8 > 20 stops the third.
    if (used + 8 > field.Size) {
      complete = false;
      continue;
    }
    *targets[i].Value = static_cast<int64_t>(LoadLE64(field.Data + used));
    used += 8;
  }
  return complete;
}

// The field doesn't say which values it holds, so pass exactly those whose 32-bit fields carry the
// marker, in the record's order.
void AppendZip64Extra(TByteBuffer& out, const uint64_t* values, size_t count) {
  PutFieldHeader(out, kTagZip64, 8 * count);
  for (size_t i = 0; i < count; ++i) Put64(out, values[i]);
}

bool DecodeAesExtra(const TExtraField& field, TAesExtra& aes) {
  if (field.Size < kAesStrengthDataSize) return false;
  aes.Version = LoadLE16(field.Data);
  aes.Vendor = LoadLE16(field.Data + 2);
  aes.Strength = field.Data[4];
  aes.HasMethod = field.Size >= kAesExtraDataSize;
  // Test HasMethod before using Method: 0 is also the number of the stored method. With 6 data
  // bytes the odd sixth is not read.
  aes.Method = aes.HasMethod ? LoadLE16(field.Data + 5) : 0;
  return true;
}

void AppendAesExtra(TByteBuffer& out, const TAesExtra& aes) {
  // The size announced must equal what follows: 2 + 2 + 1 + 2 = 7.
  PutFieldHeader(out, kTagAes, kAesExtraDataSize);
  Put16(out, aes.Version);
  Put16(out, aes.Vendor);
  out.push_back(aes.Strength);
  Put16(out, aes.Method);
}

bool DecodeNameExtra(const TExtraField& field, TNameExtra& name) {
  // Nothing is copied: Blob points into the field's own bytes and is good only as long as that
  // buffer lives. The same holds for the Name that DecodeMemberExtras returns.
  name.Blob = field.Data;
  name.Size = field.Size;
  return true;
}

void AppendNameExtra(TByteBuffer& out, const uint8_t* blob, size_t size) {
  AppendExtraField(out, kTagEncryptedName, blob, size);
}

// The name "abc" becomes 03 00 61 62 63.
TByteBuffer EncodeNamePlaintext(const RawByteString& name) {
  TByteBuffer b;
  Put16(b, static_cast<uint16_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

RawByteString DecodeNamePlaintext(const uint8_t* plain, size_t size) {
  if (size < 2) return RawByteString();
  const size_t length = LoadLE16(plain);
  // size is at least 2 here, so size - 2 can't wrap. A stored length of 10 in a 6-byte plaintext
  // yields the 4 bytes present.
  return RawByteString(reinterpret_cast<const char*>(plain) + 2, length < size - 2 ? length : size - 2);
}

// The zip64Values pointers are read and written: the caller first stores the header's 32-bit
// values in them, widened, since the marker is looked for there.
TMemberExtras DecodeMemberExtras(const uint8_t* area, size_t size, std::initializer_list<int64_t*> zip64Values,
                                 TZip64Marks marks, size_t aesMinimum) {
  TZip64Target targets[3];
  const size_t count = zip64Values.size() < 3 ? zip64Values.size() : 3;
  for (size_t i = 0; i < count; ++i) {
    targets[i].Value = zip64Values.begin()[i];
    // Taken before any field is applied. Under zmHeader these marks stay fixed, so a second ZIP64
    // field overwrites what the first one wrote.
    targets[i].Marked = *targets[i].Value == kZip64Marker32;
  }
  TMemberExtras found;
  for (const TExtraField& field : TExtraFields(area, size)) {
    if (field.Tag == kTagZip64) {
      if (marks == TZip64Marks::zmCurrent) {
        // Say two values are marked and the first field has 8 data bytes, filling one. Marking
        // afresh leaves just the other, so the second field's first 8 bytes go to it rather than
        // to the value already filled.
        for (size_t i = 0; i < count; ++i) targets[i].Marked = *targets[i].Value == kZip64Marker32;
      }
      // The result is dropped: a value the field was too short for simply keeps its marker, where
      // the caller can still see it.
      DecodeZip64Extra(field, targets, count);
    } else if (field.Tag == kTagAes) {
      // Decoded into a local, so a field that is turned down doesn't disturb an earlier good one;
      // among good ones the last wins.
      TAesExtra aes;
      if (field.Size >= aesMinimum && DecodeAesExtra(field, aes)) {
        found.Aes = aes;
        found.HasAes = true;
      }
    } else if (field.Tag == kTagEncryptedName) {
      // the last one is the entry's name; the ones before it are neither decrypted nor counted
      found.HasName = DecodeNameExtra(field, found.Name);
    }
  }
  return found;
}

}  // namespace kv
