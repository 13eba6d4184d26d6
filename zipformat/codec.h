// The record codec: where each field of each ZIP record lies, one decoder and one encoder per
// record and per extra field the program handles. The readers (directory scan, local header, key
// read-ahead) and the writers (the archive writer, the test writers) all go through it, so that a
// signature, a field's place and an extra field's layout are written down once.
//
// Decoders take the bytes as read and fail (false) when they are too few or the signature is not
// there; they never read past the bytes given. Encoders append to a byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/text.h"
#include "zipformat/format.h"

namespace kv {

inline constexpr uint32_t kDataDescriptorSig = kSpanningMarker;  // the same four bytes
inline constexpr int kExtraFieldHeaderSize = 4;                   // tag, data size
inline constexpr uint16_t kAesVendor = 0x4541;                    // "AE"
inline constexpr uint16_t kAesExtraDataSize = 7;
// A local header's AES field gives the member's key mode from 5 data bytes on (the strength is
// the fifth); the method that follows it is then missing.
inline constexpr uint16_t kAesStrengthDataSize = 5;

// Field offsets from the start of each record.
namespace lfh {  // local file header
inline constexpr int kSignature = 0, kVersionNeeded = 4, kFlag = 6, kMethod = 8, kTimeStamp = 10, kCrc = 14,
                     kCSize = 18, kUSize = 22, kNameLength = 26, kExtraLength = 28;
}
namespace cdh {  // central directory header
inline constexpr int kSignature = 0, kMadeBy = 4, kVersionNeeded = 6, kFlag = 8, kMethod = 10, kTimeStamp = 12,
                     kCrc = 16, kCSize = 20, kUSize = 24, kNameLength = 28, kExtraLength = 30, kCommentLength = 32,
                     kDisk = 34, kInternalAttr = 36, kExternalAttr = 38, kOffset = 42;
}
namespace eocd {  // end of central directory record
inline constexpr int kSignature = 0, kThisDisk = 4, kDirDisk = 6, kEntriesHere = 8, kEntries = 10, kDirSize = 12,
                     kDirOffset = 16, kCommentLength = 20;
}
namespace z64loc {  // ZIP64 end of central directory locator
inline constexpr int kSignature = 0, kRecordDisk = 4, kRecordOffset = 8, kTotalDisks = 16;
}
namespace z64eocd {  // ZIP64 end of central directory record
inline constexpr int kSignature = 0, kRecordSize = 4, kMadeBy = 12, kVersionNeeded = 14, kThisDisk = 16,
                     kDirDisk = 20, kEntriesHere = 24, kEntries = 32, kDirSize = 40, kDirOffset = 48;
}
namespace dd {  // data descriptor; the sizes are 8 bytes each in a ZIP64 one
inline constexpr int kSignature = 0, kCrc = 4, kCSize = 8;
inline constexpr int kSize = 16, kZip64Size = 24;
}
namespace xf {  // one extra field
inline constexpr int kTag = 0, kDataSize = 2, kData = 4;
}

// The fixed part of a local header (30 bytes; the name and the extra area follow).
struct TLocalHeader {
  uint16_t VersionNeeded = 0;
  uint16_t Flag = 0;
  uint16_t Method = 0;
  uint32_t TimeStamp = 0;
  uint32_t Crc = 0;
  uint32_t CSize = 0;
  uint32_t USize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;
};

// The fixed part of a central directory header (46 bytes; name, extra area and comment follow).
struct TCentralHeader {
  uint16_t MadeBy = 0;
  uint16_t VersionNeeded = 0;
  uint16_t Flag = 0;
  uint16_t Method = 0;
  uint32_t TimeStamp = 0;
  uint32_t Crc = 0;
  uint32_t CSize = 0;
  uint32_t USize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;
  uint16_t CommentLength = 0;
  uint16_t Disk = 0;
  uint16_t InternalAttr = 0;
  uint32_t ExternalAttr = 0;
  uint32_t Offset = 0;
};

// A data descriptor with its signature; Zip64 gives 8-byte sizes.
struct TDataDescriptor {
  uint32_t Crc = 0;
  uint64_t CSize = 0;
  uint64_t USize = 0;
  bool Zip64 = false;
};

bool DecodeLocalHeader(const uint8_t* in, size_t size, TLocalHeader& h);
bool DecodeCentralHeader(const uint8_t* in, size_t size, TCentralHeader& h);
bool DecodeEndRecord(const uint8_t* in, size_t size, TEndRecord& r);
bool DecodeZip64Locator(const uint8_t* in, size_t size, TZip64Locator& l);
bool DecodeZip64EndRecord(const uint8_t* in, size_t size, TZip64EndRecord& r);
// d.Zip64 chooses the layout to read.
bool DecodeDataDescriptor(const uint8_t* in, size_t size, TDataDescriptor& d);

void AppendLocalHeader(TByteBuffer& out, const TLocalHeader& h);
void AppendCentralHeader(TByteBuffer& out, const TCentralHeader& h);
void AppendEndRecord(TByteBuffer& out, const TEndRecord& r);
void AppendZip64Locator(TByteBuffer& out, const TZip64Locator& l);
void AppendZip64EndRecord(TByteBuffer& out, const TZip64EndRecord& r);
void AppendDataDescriptor(TByteBuffer& out, const TDataDescriptor& d);
void AppendSpanningMarker(TByteBuffer& out);

// Any extra field: tag, data size, data.
void AppendExtraField(TByteBuffer& out, uint16_t tag, const uint8_t* data, size_t size);

// ZIP64 extended information (0x0001): 8-byte values for the record's 32-bit fields that hold
// kZip64Marker32, in the record's order (the uncompressed size, the compressed size and, in the
// directory, the local-header offset). Each marked target takes the next 8 data bytes while 8
// remain; false when a marked target found none (it keeps its value).
struct TZip64Target {
  int64_t* Value = nullptr;
  bool Marked = false;
};
bool DecodeZip64Extra(const TExtraField& field, const TZip64Target* targets, size_t count);
// The field with these 64-bit values, in this order.
void AppendZip64Extra(TByteBuffer& out, const uint64_t* values, size_t count);
inline void AppendZip64Extra(TByteBuffer& out, std::initializer_list<uint64_t> values) {
  AppendZip64Extra(out, values.begin(), values.size());
}

// WinZip AES (0x9901): vendor version (1 AE-1, 2 AE-2), vendor "AE", strength (1-3: 128-256-bit
// keys) and the compression method before encryption.
struct TAesExtra {
  uint16_t Version = 2;
  uint16_t Vendor = kAesVendor;
  uint8_t Strength = 0;
  uint16_t Method = 0;
  bool HasMethod = true;  // decoding: the field held all 7 data bytes
};
// False for a field with fewer than 5 data bytes; with 5 or 6 the method is missing (HasMethod
// false); more than 7 are ignored.
bool DecodeAesExtra(const TExtraField& field, TAesExtra& aes);
void AppendAesExtra(TByteBuffer& out, const TAesExtra& aes);

// Encrypted name (0x9909): the data are one encrypted stream (salt first) whose plaintext is the
// name's 2-byte length and the name.
struct TNameExtra {
  const uint8_t* Blob = nullptr;
  size_t Size = 0;
};
// Always true: the blob is whatever the field holds; whether it decrypts is the caller's question.
bool DecodeNameExtra(const TExtraField& field, TNameExtra& name);
void AppendNameExtra(TByteBuffer& out, const uint8_t* blob, size_t size);
// The plaintext an encrypted name stream carries; decoding takes the name as far as the plaintext
// holds it (fewer than 2 bytes: empty) and ignores bytes after it.
TByteBuffer EncodeNamePlaintext(const RawByteString& name);
RawByteString DecodeNamePlaintext(const uint8_t* plain, size_t size);

// Which values a ZIP64 field replaces: those whose 32-bit field in the header holds the marker
// (the local header: every ZIP64 field applies to them), or those that still hold it when the
// field comes (the directory: a second field fills only what the first left).
enum class TZip64Marks { zmHeader, zmCurrent };

// What the extra area of a header says: its ZIP64 values replace the marked ones of zip64Values
// (at most 3, in the record's order); its AES field (one with fewer than aesMinimum data bytes
// counts as none: the directory wants all 7, a local header's strength needs 5) and its last
// encrypted-name field. The walk stays inside the area (TExtraFields).
struct TMemberExtras {
  bool HasAes = false;
  TAesExtra Aes;
  bool HasName = false;
  TNameExtra Name;
};
TMemberExtras DecodeMemberExtras(const uint8_t* area, size_t size, std::initializer_list<int64_t*> zip64Values,
                                 TZip64Marks marks, size_t aesMinimum = kAesExtraDataSize);

}  // namespace kv
