// The member records of an archive: TPkHeader (one member as the central directory describes it,
// the object of every entry of the reader's member list) and TPKExtraEncField (the AES extra field).
#pragma once

#include <cstdint>

#include "platform/object.h"
#include "platform/text.h"
#include "zipformat/format.h"

namespace kv {

class TPkHeader : public TObject {
 public:
  // Stores Fn in FName, Eb in EBuffer, Ec in ErrCode, Al in DirLength, Ts in TimeStamp, Chk in CRC,
  // AA in Attr, AV in PkVersion, AF in GpFlag, AM in CompMethod, EV in EncVers, ED in EncMode,
  // EM in EncMeth, SM in Segment and the three 64-bit values; derives Zip64 and IsDir.
  TPkHeader(const RawByteString& Fn, const TByteBuffer& Eb, uint32_t Ec, uint32_t Al, uint32_t Ts, uint32_t Chk,
            uint16_t AA, uint16_t AV, uint16_t AF, uint16_t AM, uint16_t EV, uint16_t ED, uint16_t EM, uint16_t SM,
            int64_t Ofs, int64_t CSz, int64_t USz);
  // The same record built from named values, for call sites that read better by name than by place.
  struct TFields {
    RawByteString FName;
    TByteBuffer EBuffer;
    uint32_t ErrCode = 0;
    uint32_t DirLength = 0;  // the low 16 bits are kept
    uint32_t TimeStamp = 0;
    uint32_t CRC = 0;
    uint16_t Attr = 0;
    uint16_t PkVersion = 0;
    uint16_t GpFlag = 0;
    uint16_t CompMethod = 0;
    uint16_t EncVers = 0;
    uint16_t EncMode = 0;
    uint16_t EncMeth = 0;
    uint16_t Segment = 0;
    int64_t Offset = 0;
    int64_t CSize = 0;
    int64_t USize = 0;
  };
  explicit TPkHeader(const TFields& f);
  // Assign: re-describes a member at a new position. Copies every field of APkHeader except EBuffer
  // and IsAE2 (empty and false) and takes Ofs as Offset.
  TPkHeader(const TPkHeader& APkHeader, int64_t Ofs);

  RawByteString FName;  // the name bytes before decoding (decrypted ones for encrypted names)
  TByteBuffer EBuffer;
  uint32_t ErrCode = 0;
  uint32_t TimeStamp = 0;  // MS-DOS time (low half) and date (high half)
  uint32_t CRC = 0;
  uint16_t PkVersion = 0;
  uint16_t GpFlag = 0;
  uint16_t Attr = 0;  // low 16 bits of the external attributes
  uint16_t CompMethod = 0;
  uint16_t Tag = 0;
  uint16_t DirLength = 0;  // low 16 bits of 46 + name length + extra length
  uint16_t Segment = 0;
  uint16_t EncMode = 0;
  uint16_t EncVers = 0;
  uint16_t EncMeth = 0;
  int64_t Offset = 0;
  int64_t CSize = 0;
  int64_t USize = 0;
  bool IsDir = false;  // CSize and USize both 0 (an empty file counts too)
  bool IsAE2 = false;
  bool Zip64 = false;  // Offset, CSize or USize is 2^32 or more

 private:
  void Derive();
};

// The in-file image of an AES extra field (11 bytes): tag 0x9901, data size 7, vendor version,
// vendor "AE", strength, method before encryption.
struct TPKExtraEncField {
  static constexpr int kSize = 11;
  uint16_t Tag = kTagAes;
  uint16_t ESize = 7;
  uint16_t Version = 2;
  uint16_t Vendor = 0x4541;  // "AE"
  uint8_t Mode = 1;
  uint16_t Method = kMethodDeflated;

  void Store(uint8_t out[kSize]) const;
  static TPKExtraEncField Load(const uint8_t in[kSize]);
};

}  // namespace kv
