// Table-driven AES (see aes.h), not constant-time: every round looks up tables at positions given
// by key and data bytes, and which cache lines those lookups touch can be observed by other code on
// the same processor. AES-NI takes over the bulk operations wherever the processor has it. The
// round tables combine SubBytes, ShiftRows and MixColumns; they are derived from the S-box at
// compile time, so using a key costs no table set-up.
#include <array>

#include "crypto/aes.h"
#include "crypto/aes_ni.h"
#include "crypto/secure_buffer.h"
#include "platform/bytes.h"

namespace kv {

namespace {

// Doubles x in GF(2^8). A bit shifted out of the top is reduced by XORing 0x1B, so 0x40 gives
// 0x80, but 0x80 gives 0x1B.
constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// S-box: multiplicative inverse in GF(2^8) followed by the affine transform of FIPS-197 5.1.1.
constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> exp{}, log{}, sbox{};
  uint8_t x = 1;
  // Powers of 3 run through all 255 nonzero values before repeating. A 256th pass would reach 1
  // again and overwrite log[1] = 0 with 255.
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ XTime(x));  // multiply by the generator 3
  }
  for (int v = 0; v < 256; ++v) {
    // The inverse of 3^n is 3^(255 - n): 2 is 3^25, so its inverse is exp[230] = 0x8D. The modulo
    // serves v = 1, where 255 - 0 would read the unfilled exp[255]. Zero has no inverse and maps
    // to 0.
    const uint8_t inv = v == 0 ? 0 : exp[(255 - log[v]) % 255];
    // For v = 1 the inverse is 1, the rotations XOR to 0x1F, and 0x1F ^ 0x63 = 0x7C.
    sbox[v] = static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
  }
  return sbox;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

// n must be 1 to 31: with 0, the left shift by 32 would be undefined. MakeTe therefore handles rot
// 0 separately.
constexpr uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Te0[x] is the MixColumns column of S[x]: (2s, s, s, 3s), first byte most significant; Te1..Te3
// are its byte rotations, used for the other three rows after ShiftRows.
constexpr std::array<uint32_t, 256> MakeTe(int rot) {
  std::array<uint32_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    const uint8_t s = kSbox[v];
    const uint8_t s2 = XTime(s);
    const uint8_t s3 = static_cast<uint8_t>(s2 ^ s);
    // For v = 0: s = 0x63, s2 = 0xC6, s3 = 0xA5, giving 0xC66363A5. One byte of rotation turns
    // that into kTe1[0] = 0xA5C66363.
    const uint32_t w = (uint32_t{s2} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | s3;
    t[v] = rot == 0 ? w : Ror32(w, 8 * rot);
  }
  return t;
}

// Last-round tables: S[x] alone, placed in byte 0..3 of the word.
constexpr std::array<uint32_t, 256> MakeTl(int shift) {
  // The final AES round has no MixColumns, so these entries hold one substituted byte and zeros
  // elsewhere.
  std::array<uint32_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = uint32_t{kSbox[v]} << shift;
  return t;
}

constexpr std::array<uint32_t, 256> kTe0 = MakeTe(0);
constexpr std::array<uint32_t, 256> kTe1 = MakeTe(1);
constexpr std::array<uint32_t, 256> kTe2 = MakeTe(2);
constexpr std::array<uint32_t, 256> kTe3 = MakeTe(3);
constexpr std::array<uint32_t, 256> kTl0 = MakeTl(24);
constexpr std::array<uint32_t, 256> kTl1 = MakeTl(16);
constexpr std::array<uint32_t, 256> kTl2 = MakeTl(8);
constexpr std::array<uint32_t, 256> kTl3 = MakeTl(0);

static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7C && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16);
static_assert(kTe0[0] == 0xC66363A5u && kTe1[0] == 0xA5C66363u);

// Successive doublings in GF(2^8), held in the top byte; after 0x80 comes 0x1B. The 128-bit
// schedule uses all ten, the 192-bit one eight and the 256-bit one seven.
constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

inline uint32_t SubWord(uint32_t w) {
  return (uint32_t{kSbox[w >> 24]} << 24) | (uint32_t{kSbox[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{kSbox[(w >> 8) & 0xFF]} << 8) | kSbox[w & 0xFF];
}

// Rotates left by one byte before substituting: 0x01020304 is looked up as 0x02030401.
inline uint32_t SubRotWord(uint32_t w) { return SubWord((w << 8) | (w >> 24)); }

// Needs rounds of 10, 12 or 14 and 4 * (rounds + 1) words at rk. The input is loaded completely
// before anything is stored, so in and out may be the same block.
void EncryptBlockPortable(const uint32_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = LoadBE32(in) ^ rk[0];
  uint32_t s1 = LoadBE32(in + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(in + 8) ^ rk[2];
  uint32_t s3 = LoadBE32(in + 12) ^ rk[3];
  uint32_t t0, t1, t2, t3;

// Taking each lower byte from the next column along performs ShiftRows. All four outputs read all
// four inputs, so d and a must be different variables; hence the state alternates between s and t.
#define KV_AES_ROUND(d0, d1, d2, d3, a0, a1, a2, a3, k)                                                 \
  d0 = kTe0[a0 >> 24] ^ kTe1[(a1 >> 16) & 0xFF] ^ kTe2[(a2 >> 8) & 0xFF] ^ kTe3[a3 & 0xFF] ^ rk[(k)*4];     \
  d1 = kTe0[a1 >> 24] ^ kTe1[(a2 >> 16) & 0xFF] ^ kTe2[(a3 >> 8) & 0xFF] ^ kTe3[a0 & 0xFF] ^ rk[(k)*4 + 1]; \
  d2 = kTe0[a2 >> 24] ^ kTe1[(a3 >> 16) & 0xFF] ^ kTe2[(a0 >> 8) & 0xFF] ^ kTe3[a1 & 0xFF] ^ rk[(k)*4 + 2]; \
  d3 = kTe0[a3 >> 24] ^ kTe1[(a0 >> 16) & 0xFF] ^ kTe2[(a1 >> 8) & 0xFF] ^ kTe3[a2 & 0xFF] ^ rk[(k)*4 + 3];
#define KV_AES_ROUND_PAIR(k)                              \
  KV_AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, k)         \
  KV_AES_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, (k) + 1)

  // Rounds 1..9 are common to all key sizes; 12 and 14 rounds add pairs. The state ends in t.
  KV_AES_ROUND_PAIR(1)
  KV_AES_ROUND_PAIR(3)
  KV_AES_ROUND_PAIR(5)
  KV_AES_ROUND_PAIR(7)
  KV_AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, 9)
  if (rounds > 10) {
    // Extra rounds come in twos so that the state is in t again for the last round, whatever the
    // key size.
    KV_AES_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, 10)
    KV_AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, 11)
    if (rounds > 12) {
      KV_AES_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, 12)
      KV_AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, 13)
    }
  }
#undef KV_AES_ROUND_PAIR
#undef KV_AES_ROUND

  // The last four words of the schedule: for 10 rounds, words 40 to 43 of 44.
  const uint32_t* k = rk + rounds * 4;
  s0 = kTl0[t0 >> 24] ^ kTl1[(t1 >> 16) & 0xFF] ^ kTl2[(t2 >> 8) & 0xFF] ^ kTl3[t3 & 0xFF] ^ k[0];
  s1 = kTl0[t1 >> 24] ^ kTl1[(t2 >> 16) & 0xFF] ^ kTl2[(t3 >> 8) & 0xFF] ^ kTl3[t0 & 0xFF] ^ k[1];
  s2 = kTl0[t2 >> 24] ^ kTl1[(t3 >> 16) & 0xFF] ^ kTl2[(t0 >> 8) & 0xFF] ^ kTl3[t1 & 0xFF] ^ k[2];
  s3 = kTl0[t3 >> 24] ^ kTl1[(t0 >> 16) & 0xFF] ^ kTl2[(t1 >> 8) & 0xFF] ^ kTl3[t2 & 0xFF] ^ k[3];
  StoreBE32(out, s0);
  StoreBE32(out + 4, s1);
  StoreBE32(out + 8, s2);
  StoreBE32(out + 12, s3);
}

void TableEncryptBlocks(const AesContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  for (size_t i = 0; i < blocks; ++i) EncryptBlockPortable(ctx.RoundKeys, ctx.Rounds, in + 16 * i, out + 16 * i);
}

// The counter is advanced before each block, so the first block uses the value after the one
// passed in. On return it holds the last value used, and the next call continues from there
// without repeating keystream.
void TableCtrXorBlocks(const AesContext& ctx, uint8_t counter[16], uint8_t* data, size_t blocks) noexcept {
  uint8_t ks[kAesBlockSize];
  for (size_t i = 0; i < blocks; ++i, data += kAesBlockSize) {
    AesCtrIncrement(counter);
    EncryptBlockPortable(ctx.RoundKeys, ctx.Rounds, counter, ks);
    for (uint32_t j = 0; j < kAesBlockSize; ++j) data[j] ^= ks[j];
  }
  // Keystream left on the stack would reveal the last block's plain bytes to anyone holding its
  // ciphertext.
  SecureWipe(ks, sizeof ks);
}

constexpr TAesImpl kTableImpl{"table-driven (not constant-time)", &TableEncryptBlocks, &TableCtrXorBlocks};

// The one place the implementation is chosen.
const TAesImpl* ChooseImpl() noexcept {
  // A null result means that implementation is not available here, so the order of these tests is
  // the order of preference.
  if (const TAesImpl* vaes = AesVaesImpl()) return vaes;
  if (const TAesImpl* ni = AesNiImpl()) return ni;
  return &kTableImpl;
}

// A context whose Impl was never set falls back to the tables.
const TAesImpl& ImplOf(const AesContext& ctx) noexcept { return ctx.Impl != nullptr ? *ctx.Impl : kTableImpl; }

}  // namespace

const TAesImpl& AesTableImpl() noexcept { return kTableImpl; }

// Accepts the key length in bytes or in bits and reads the key as big-endian words. Returns 1 on
// success, 0 for any other length.
int AesSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesContext& ctx) noexcept {
  uint32_t* rk = ctx.RoundKeys;
  switch (keyLength) {
    case 16:
    case 128:
      for (int i = 0; i < 4; ++i) rk[i] = LoadBE32(key + 4 * i);
      // Four key words plus ten passes of four make 44 words, one round key for the start and one
      // for each of 10 rounds.
      for (int i = 0; i < 10; ++i, rk += 4) {
        rk[4] = rk[0] ^ SubRotWord(rk[3]) ^ kRcon[i];
        rk[5] = rk[1] ^ rk[4];
        rk[6] = rk[2] ^ rk[5];
        rk[7] = rk[3] ^ rk[6];
      }
      ctx.Rounds = 10;
      break;
    case 24:
    case 192:
      for (int i = 0; i < 6; ++i) rk[i] = LoadBE32(key + 4 * i);
      for (int i = 0;; ++i, rk += 6) {
        rk[6] = rk[0] ^ SubRotWord(rk[5]) ^ kRcon[i];
        rk[7] = rk[1] ^ rk[6];
        rk[8] = rk[2] ^ rk[7];
        rk[9] = rk[3] ^ rk[8];
        // Six key words, seven full passes of six and these last four give 52; going on would
        // write words no round uses.
        if (i == 7) break;  // 52 words
        rk[10] = rk[4] ^ rk[9];
        rk[11] = rk[5] ^ rk[10];
      }
      ctx.Rounds = 12;
      break;
    case 32:
    case 256:
      for (int i = 0; i < 8; ++i) rk[i] = LoadBE32(key + 4 * i);
      for (int i = 0;; ++i, rk += 8) {
        rk[8] = rk[0] ^ SubRotWord(rk[7]) ^ kRcon[i];
        rk[9] = rk[1] ^ rk[8];
        rk[10] = rk[2] ^ rk[9];
        rk[11] = rk[3] ^ rk[10];
        // Eight key words, six full passes of eight and these last four give 60, enough for 15
        // round keys.
        if (i == 6) break;  // 60 words
        // Only 256-bit keys have this extra substitution halfway through a pass, without rotation
        // or round constant.
        rk[12] = rk[4] ^ SubWord(rk[11]);
        rk[13] = rk[5] ^ rk[12];
        rk[14] = rk[6] ^ rk[13];
        rk[15] = rk[7] ^ rk[14];
      }
      ctx.Rounds = 14;
      break;
    default:
      // Zero rounds and the cleared flag make AesEncryptBlock refuse this context.
      ctx.Rounds = 0;
      ctx.Flags &= ~kAesHasEncryptKey;
      return 0;
  }
  ctx.Flags |= kAesHasEncryptKey;
  ctx.Impl = ChooseImpl();
  return 1;
}

// Returns 0 and leaves out untouched when no key is set. Single blocks go through the tables
// whichever implementation the context holds.
int AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext& ctx) noexcept {
  if ((ctx.Flags & kAesHasEncryptKey) == 0 || ctx.Rounds == 0) return 0;
  EncryptBlockPortable(ctx.RoundKeys, ctx.Rounds, in, out);
  return 1;
}

// Reports no failure and does not test the key flag: AesSetEncryptKey must have returned 1 for ctx
// first.
void AesEncryptBlocks(const AesContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  ImplOf(ctx).EncryptBlocks(ctx, in, out, blocks);
}

// Works in place on whole 16-byte blocks. The same key precondition applies as for
// AesEncryptBlocks.
void AesCtrXorBlocks(const AesContext& ctx, uint8_t counter[16], uint8_t* data, size_t blocks) noexcept {
  ImplOf(ctx).CtrXorBlocks(ctx, counter, data, blocks);
}

}  // namespace kv
