// Deterministic data generators: the same kind and seed always give the same bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mkzip/mkzip.h"

namespace kv::mkzip {

namespace {

// A counter stepped by a fixed constant and then scrambled; the arithmetic relies on unsigned
// wrap-around at 64 bits.
struct SplitMix64 {
  uint64_t s;
  explicit SplitMix64(uint64_t seed) : s(seed) {}
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

class ZerosGen : public DataGen {
 public:
  void Fill(uint8_t* p, size_t n) override { std::memset(p, 0, n); }
};

// Unused bytes of a word stay in FWord for the next call, so the stream does not depend on how the
// caller slices it: a Fill of 3 and then 5 bytes gives the same as one of 8.
class RandomGen : public DataGen {
 public:
  explicit RandomGen(uint64_t seed) : FRng(seed) {}
  void Fill(uint8_t* p, size_t n) override {
    while (n > 0) {
      if (FUsed == 8) {
        const uint64_t v = FRng.Next();
        // Shifts, not a memcpy of v, keep the byte order the same on every machine.
        for (int i = 0; i < 8; ++i) FWord[i] = static_cast<uint8_t>(v >> (8 * i));
        FUsed = 0;
      }
      const size_t k = std::min<size_t>(n, 8 - FUsed);
      std::memcpy(p, FWord + FUsed, k);
      FUsed += k;
      p += k;
      n -= k;
    }
  }

 private:
  SplitMix64 FRng;
  uint8_t FWord[8] = {};
  size_t FUsed = 8;
};

// Words drawn from a fixed made-up vocabulary, with punctuation and line ends: compresses under
// deflate about as well as plain prose does.
class TextGen : public DataGen {
 public:
  explicit TextGen(uint64_t seed) : FRng(seed) {
    static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";
    // The vocabulary has its own fixed seed; the caller's seed decides the order of the words, the
    // punctuation and the line lengths.
    SplitMix64 v(0x7E47C0DEull);
    FVocab.resize(kVocabSize);
    for (auto& w : FVocab) {
      const uint64_t r = v.Next();
      const size_t len = 2 + (r % 8);
      for (size_t i = 0; i < len; ++i) {
        const uint64_t q = v.Next();
        // skewed towards the frequent letters at the front of the list
        const size_t a = q % 26, b = (q >> 8) % 26;
        // The product pulls the index down: a = 10 and b = 5 give 50 / 26 = 1, the letter t.
        w.push_back(kLetters[(a * b) / 26]);
      }
    }
  }
  void Fill(uint8_t* p, size_t n) override {
    while (n > 0) {
      if (FPos == FPending.size()) NextWord();
      const size_t k = std::min(n, FPending.size() - FPos);
      std::memcpy(p, FPending.data() + FPos, k);
      FPos += k;
      p += k;
      n -= k;
    }
  }

 private:
  static constexpr size_t kVocabSize = 512;
  void NextWord() {
    // One random number serves three choices from separate bits: the word from the low ones,
    // punctuation from bit 32 up, line length from bit 40 up.
    const uint64_t r = FRng.Next();
    FPending = FVocab[r % kVocabSize];
    if (FCapital) FPending[0] = static_cast<char>(FPending[0] - 'a' + 'A');
    FCapital = false;
    const unsigned punct = (r >> 32) % 16;
    if (punct == 0) {
      FPending += ". ";
      FCapital = true;
    } else if (punct == 1) {
      FPending += ", ";
    } else {
      FPending += ' ';
    }
    if (++FWords >= 10 + (r >> 40) % 6) {
      // The last character is a space in all three cases above, so the line end can replace it.
      // This happens after 10 to 15 words.
      FPending.back() = '\n';
      FWords = 0;
    }
    FPos = 0;
  }
  SplitMix64 FRng;
  std::vector<std::string> FVocab;
  std::string FPending;
  size_t FPos = 0;
  unsigned FWords = 0;
  bool FCapital = true;
};

}  // namespace

std::unique_ptr<DataGen> MakeGenerator(GenKind kind, uint64_t seed) {
  switch (kind) {
    case GenKind::Zeros: return std::make_unique<ZerosGen>();
    case GenKind::Random: return std::make_unique<RandomGen>(seed);
    case GenKind::Text: break;
  }
  return std::make_unique<TextGen>(seed);
}

bool ParseGenKind(const std::string& s, GenKind& kind) {
  if (s == "text") {
    kind = GenKind::Text;
  } else if (s == "random") {
    kind = GenKind::Random;
  } else if (s == "zeros") {
    kind = GenKind::Zeros;
  } else {
    // kind is left untouched; on false ParseGen tries the last part as a seed instead.
    return false;
  }
  return true;
}

}  // namespace kv::mkzip
