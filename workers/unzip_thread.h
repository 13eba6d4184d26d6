// TUnZipThread: the copy worker with a decryptor and the member step shared by the extraction
// workers. Used directly, its run unzips the first member of the file SourceName into DestName.
#pragma once

#include <cstdint>

#include "workers/copy_thread.h"
#include "zipformat/probe.h"

namespace kv {

class TMemberChain;

class TUnZipThread : public TCopyThread {
 public:
  // AEncryption: the decryptor for encrypted members, or null; the creator's, never freed here.
  TUnZipThread(const String& ASourceName, const String& ADestName, TEncryption* AEncryption, bool ASuspend,
               int32_t ABufSize, TThreadPriority APriority);

  // The CRC-32 of the bytes the worker produced; valid once Done is true.
  uint32_t Crc() const { return Done() ? FCrc : 0; }

  // Set before the run starts: the destination stream counts only once the member has
  // authenticated (a staging file that is released afterwards), so an encrypted member may be
  // decrypted, inflated and written in one pass, without temporary storage. Whatever happens to
  // the data, the whole member is still authenticated, and a failed authentication decides the
  // result (0x10B).
  void SetOnePass(bool Value) { FOnePass = Value; }
  // Set before the run starts: the member's chain the reader built (its stored bytes on a stream of
  // their own, the stages chosen for it), read instead of one built here over the source. The
  // creator's; it must stay until the run is over.
  void SetMemberChain(TMemberChain* Value) { FChain = Value; }

 protected:
  // The standalone unzip: FinishThread(StandaloneUnzip()), guarded like every run.
  void Execute() override;
  int StandaloneUnzip();

  // One member from sSource to Dest (null: decoded and checked, nothing written).
  int32_t ExtractMember(const TZipFileInfo& Info, TStream* Dest);
  // The member step itself, from ASource's position, where the member's stored data begin:
  //  - not encrypted: announce (acUnCompress, -USize); method 8 is inflated from at most CSize
  //    bytes, any other method copied as USize stored bytes; then the CRC-32 of the output must
  //    equal Info.Crc (else 0x104).
  //  - encrypted: 0x10B without decryptor. Announce (acDecrypt, -CSize), decrypt the CSize bytes
  //    in the member's key mode (Info.KeyMode under the key mode rule; the decryptor's own mode
  //    plays no part) into memory (up to 1 MiB) or the temporary file "encrypt.tmp", and only when
  //    the authentication code matched announce (acUnCompress, -decrypted size) and inflate them to
  //    Dest; otherwise 0x10B with nothing written. The output must then be whole, else 0x104: a
  //    deflate stream that ends with its final block, exactly Info.USize bytes (when declared)
  //    and, for AE-1, the CRC-32 Info.Crc. An AE-2 member's CRC plays no part.
  // Either way the output may not pass Info.USize (0x10B), unless the header declares no sizes
  // (bit 3 with both sizes zero).
  int32_t ExtractMemberFrom(TStream& ASource, const TZipFileInfo& Info, TStream* Dest);
  // The member step over its chain (member_chain.h): the stages opened, their output pumped into
  // Dest through the block loops, then held to the chain's rules.
  int32_t PumpMember(TMemberChain& AChain, TStream* Dest);

 private:
  // ALength decrypted (authentic or still to be authenticated) bytes of the chain to Dest, decoded
  // by the member's method; then held to the member's size and AE-1 CRC.
  int32_t DecodeDecrypted(TMemberChain& AChain, TStream* Dest, int64_t ALength, bool ASpeedLimit);
  bool FOnePass = false;
  TMemberChain* FChain = nullptr;
};

}  // namespace kv
