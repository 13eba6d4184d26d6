/*
 * Builds the in-memory record of an archive member and converts the AES extra field to and from
 * its 11 bytes. The record's constructors end in Derive, directly or by delegation, so IsDir and
 * Zip64 match the sizes and offset at construction; a later change to those public fields does not
 * update the flags.
 */
#include "zipformat/records.h"

#include "platform/bytes.h"

namespace kv {

TPkHeader::TPkHeader(const RawByteString& Fn, const TByteBuffer& Eb, uint32_t Ec, uint32_t Al, uint32_t Ts,
                     uint32_t Chk, uint16_t AA, uint16_t AV, uint16_t AF, uint16_t AM, uint16_t EV, uint16_t ED,
                     uint16_t EM, uint16_t SM, int64_t Ofs, int64_t CSz, int64_t USz)
    : FName(Fn),
      EBuffer(Eb),
      ErrCode(Ec),
      TimeStamp(Ts),
      CRC(Chk),
      PkVersion(AV),
      GpFlag(AF),
      Attr(AA),
      CompMethod(AM),
      Tag(0),
      DirLength(static_cast<uint16_t>(Al)),
      Segment(SM),
      EncMode(ED),
      EncVers(EV),
      EncMeth(EM),
      Offset(Ofs),
      CSize(CSz),
      USize(USz) {
  Derive();
}

// The positional order puts EncVers before EncMode, unlike the member order; these neighbours
// share one type, so a swap here would compile unnoticed.
TPkHeader::TPkHeader(const TFields& f)
    : TPkHeader(f.FName, f.EBuffer, f.ErrCode, f.DirLength, f.TimeStamp, f.CRC, f.Attr, f.PkVersion, f.GpFlag,
                f.CompMethod, f.EncVers, f.EncMode, f.EncMeth, f.Segment, f.Offset, f.CSize, f.USize) {}

TPkHeader::TPkHeader(const TPkHeader& APkHeader, int64_t Ofs)
    : FName(APkHeader.FName),
      ErrCode(APkHeader.ErrCode),
      TimeStamp(APkHeader.TimeStamp),
      CRC(APkHeader.CRC),
      PkVersion(APkHeader.PkVersion),
      GpFlag(APkHeader.GpFlag),
      Attr(APkHeader.Attr),
      CompMethod(APkHeader.CompMethod),
      Tag(APkHeader.Tag),
      DirLength(APkHeader.DirLength),
      Segment(APkHeader.Segment),
      EncMode(APkHeader.EncMode),
      EncVers(APkHeader.EncVers),
      EncMeth(APkHeader.EncMeth),
      Offset(Ofs),
      CSize(APkHeader.CSize),
      USize(APkHeader.USize) {
  // The flags are computed anew instead of copied, because Ofs may lie on the other side of 4 GiB
  // from the source's offset.
  Derive();
}

void TPkHeader::Derive() {
  constexpr int64_t k4G = 0x100000000LL;
  IsDir = CSize == 0 && USize == 0;
  Zip64 = Offset >= k4G || CSize >= k4G || USize >= k4G;
}

// Writes field by field because Method starts at the odd offset 9, where a plain copy of the
// struct would bring in padding.
void TPKExtraEncField::Store(uint8_t out[kSize]) const {
  StoreLE16(out, Tag);
  StoreLE16(out + 2, ESize);
  StoreLE16(out + 4, Version);
  StoreLE16(out + 6, Vendor);
  out[8] = Mode;
  StoreLE16(out + 9, Method);
}

TPKExtraEncField TPKExtraEncField::Load(const uint8_t in[kSize]) {
  TPKExtraEncField f;
  f.Tag = LoadLE16(in);
  f.ESize = LoadLE16(in + 2);
  f.Version = LoadLE16(in + 4);
  f.Vendor = LoadLE16(in + 6);
  f.Mode = in[8];
  f.Method = LoadLE16(in + 9);
  return f;
}

}  // namespace kv
