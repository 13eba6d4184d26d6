// ISA-L behind the inflate adaptor (see inflate_engine.h): raw deflate, 32 KiB window. Its decoder
// takes several bytes ahead into a bit buffer of its own; at the end of the deflate data those
// whole bytes count as unused input, so that the adaptor can give them back to the source.
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "inflate/inflate_engine.h"
#include "inflate/zstream.h"

namespace kv {

namespace {

class TIsalEngine final : public TInflateEngine {
 public:
  // The state holds the history window and the decoding tables (about 90 KB): on the heap.
  TIsalEngine() : FState(std::make_unique<inflate_state>()) {
    isal_inflate_init(FState.get());
    FState->crc_flag = ISAL_DEFLATE;  // raw deflate, no wrapper and no check value
    FState->hist_bits = 0;            // the full 32 KiB window
  }

  void SetInput(const uint8_t* data, uint32_t size) override {
    FState->next_in = const_cast<uint8_t*>(data);
    FState->avail_in = size;
  }
  uint32_t AvailIn() const override { return FState->avail_in; }

  bool Inflate(uint8_t*& out, uint32_t& avail) override {
    inflate_state& s = *FState;
    if (s.block_state == ISAL_BLOCK_FINISH) return true;
    s.next_out = out;
    s.avail_out = avail;
    const int result = isal_inflate(&s);
    out = s.next_out;
    avail = s.avail_out;
    // Every failure of raw deflate (invalid block, symbol or distance) is what zlib reports as
    // Z_DATA_ERROR; the message is the same as with zlib.
    if (result < 0) throw EZDecompressionError(Ascii(zError(Z_DATA_ERROR)));
    return s.block_state == ISAL_BLOCK_FINISH;
  }

  uint32_t Unused() const override {
    const int32_t bits = FState->read_in_length > 0 ? FState->read_in_length : 0;
    return FState->avail_in + static_cast<uint32_t>(bits / 8);
  }

 private:
  std::unique_ptr<inflate_state> FState;
};

}  // namespace

std::unique_ptr<TInflateEngine> MakeIsalInflateEngine() { return std::make_unique<TIsalEngine>(); }

}  // namespace kv
