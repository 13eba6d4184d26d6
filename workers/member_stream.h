// One member's whole chain, from the archive's files to its data: a position of its own on the
// files (TSplitStream over the reader's TArchiveFiles, reading each file by position through its
// one handle), placed at the member's local header in its own file; a read-ahead that is bounded
// at the member's stored bytes once the header is read; and above them the stages its encryption
// and method choose, with the rules its output is held to (TMemberChain). Made by the reader for
// each member it reads (TZipRead::OpenMemberStream); no other member's reading moves it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/buffered_stream.h"
#include "workers/member_chain.h"
#include "zipformat/probe.h"
#include "zipformat/split_stream.h"

namespace kv {

class TMemberStream {
 public:
  explicit TMemberStream(TArchiveFiles& files)
      : FCursor(std::make_unique<TSplitStream>(files)), FReader(std::make_unique<TBufferedStream>(*FCursor)) {}

  // The member as its local header describes it (sizes and CRC of a data descriptor from the
  // directory entry), filled by the reader.
  TZipFileInfo Info;
  // The segment and offset of the local header, as the directory entry gives them.
  int32_t Segment = 0;
  int64_t Offset = 0;
  // What it takes from Offset on, once its local header is read: header, name, extra field, stored bytes.
  int64_t Extent = 0;

  // The position on the archive's files, with the segment file this member met missing.
  TSplitStream& Cursor() { return *FCursor; }
  // What the member is read through: once the header is read, it stands at the stored bytes and
  // ends at their end.
  TBufferedStream& Stored() { return *FReader; }
  // The stages above the stored bytes, for Info, decrypted with decryptor (may be null: an
  // encrypted member then fails as having no password). Made once the header is read.
  void MakeChain(TEncryption* decryptor) { FChain = std::make_unique<TMemberChain>(*FReader, Info, decryptor); }
  TMemberChain& Chain() { return *FChain; }
  // The read-ahead's last block and the segment whose file it was read from (when the member's
  // cursor still stands behind it), for the next member's stream. The stages go first: a body
  // read ahead on a thread of its own may still be reading the block until its stage is closed.
  TBufferedStream::TBlock TakeBlock(int32_t& segment) {
    FChain.reset();
    segment = FCursor->Segment();
    return FReader->TakeBlock();
  }

 private:
  std::unique_ptr<TSplitStream> FCursor;
  std::unique_ptr<TBufferedStream> FReader;
  std::unique_ptr<TMemberChain> FChain;
};

}  // namespace kv
