// zlib behind the inflate adaptor (see inflate_engine.h).
#include <zlib.h>

#include "inflate/inflate_engine.h"
#include "inflate/zstream.h"

namespace kv {

namespace {

// Z_BUF_ERROR only says that no progress was possible this time; every other negative result is
// a failure whose text is zlib's own.
int ZCheck(int result) {
  if (result < 0 && result != Z_BUF_ERROR) throw EZDecompressionError(Ascii(zError(result)));
  return result;
}

class TZlibEngine final : public TInflateEngine {
 public:
  explicit TZlibEngine(int32_t windowBits) { ZCheck(inflateInit2(&FZ, windowBits)); }
  ~TZlibEngine() override { inflateEnd(&FZ); }

  void SetInput(const uint8_t* data, uint32_t size) override {
    FZ.next_in = const_cast<Bytef*>(data);
    FZ.avail_in = size;
  }
  uint32_t AvailIn() const override { return FZ.avail_in; }

  bool Inflate(uint8_t*& out, uint32_t& avail) override {
    if (FEnded) return true;
    FZ.next_out = out;
    FZ.avail_out = avail;
    const int result = ZCheck(inflate(&FZ, Z_NO_FLUSH));
    out = FZ.next_out;
    avail = FZ.avail_out;
    FEnded = result == Z_STREAM_END;
    return FEnded;
  }

  uint32_t Unused() const override { return FZ.avail_in; }

 private:
  z_stream FZ{};
  bool FEnded = false;
};

}  // namespace

std::unique_ptr<TInflateEngine> MakeZlibInflateEngine(int32_t windowBits) {
  return std::make_unique<TZlibEngine>(windowBits);
}

}  // namespace kv
