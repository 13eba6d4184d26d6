// The inflater behind TZDecompressionStream: one interface, one implementation per library (zlib in
// every build, ISA-L where the Linux build found it). Internal to inflate/.
#pragma once

#include <cstdint>
#include <memory>

namespace kv {

class TInflateEngine {
 public:
  virtual ~TInflateEngine() = default;

  // Hands over the next piece of input; called only when the previous piece is used up
  // (AvailIn() == 0). The bytes must stay in place until they are used up.
  virtual void SetInput(const uint8_t* data, uint32_t size) = 0;
  // Input bytes of the current piece not yet taken.
  virtual uint32_t AvailIn() const = 0;
  // Inflates into out, advancing out and lowering avail. Returns true once the deflate data have
  // ended (and from then on). Damaged data raise EZDecompressionError with zlib's text for the
  // failure ("data error").
  virtual bool Inflate(uint8_t*& out, uint32_t& avail) = 0;
  // After the end: how many of the input bytes handed over follow the last deflate byte (held in
  // the current piece or taken ahead into the engine's own bit buffer).
  virtual uint32_t Unused() const = 0;
};

// zlib's inflate with the given window bits (as inflateInit2 takes them). Raises
// EZDecompressionError when zlib cannot start.
std::unique_ptr<TInflateEngine> MakeZlibInflateEngine(int32_t windowBits);

#ifdef KAVREK_HAVE_ISAL
// ISA-L's inflate for raw deflate with a 32 KiB window.
std::unique_ptr<TInflateEngine> MakeIsalInflateEngine();
#endif

}  // namespace kv
