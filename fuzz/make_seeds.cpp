// Writes the generated seed corpora of the fuzz targets: kavrek_fuzz_seeds <folder> fills
// <folder>/<target>/ with small inputs that reach deep into each target (valid deflate data,
// authentic encrypted streams, archives in the project's own layouts). The fuzzer mutates from
// there; nothing of this is committed.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/encryption.h"
#include "fuzz/fuzz_support.h"
#include "platform/stream.h"
#include "tools/mkzip/mkzip.h"
#include "zipformat/codec.h"

using namespace kv;
namespace fsys = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores each seed as FRoot/target/name. A name must be unique within its target, since WriteBytes
// truncates: a second seed of the same name would replace the first and still be counted.
class SeedWriter {
 public:
  explicit SeedWriter(fsys::path root) : FRoot(std::move(root)) {}
  void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fsys::path dir = FRoot / target;
    fsys::create_directories(dir);
    fuzz::WriteBytes(dir / name, bytes.data(), bytes.size());
    ++FCount;
  }
  int Count() const { return FCount; }

 private:
  fsys::path FRoot;
  int FCount = 0;
};

// Whole words are appended until at least n bytes are there, then the last one is cut, so the
// length is exactly n, 0 included. The same n and seed always give the same bytes, and the
// repeated words leave deflate plenty of matches.
Bytes Text(size_t n, uint32_t seed) {
  static const char* const words[] = {"archive ", "member ", "segment ", "deflate ", "password ", "name\n"};
  Bytes out;
  fuzz::Choices c(seed);
  while (out.size() < n) {
    const char* w = words[c.Below(6)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

// The counterpart of Text: bytes without repetition, which deflate can hardly shrink, yet
// reproducible from the seed.
Bytes Random(size_t n, uint32_t seed) {
  Bytes out(n);
  fuzz::Choices c(seed);
  for (auto& b : out) b = static_cast<uint8_t>(c.Next());
  return out;
}

// Window bits of -15 select raw deflate without the zlib header and trailer, the form the inflate
// target expects. The data are compressed in a single Z_FINISH call, which works only because out
// is sized from deflateBound beforehand; a smaller buffer would cut the stream off before its
// final block.
Bytes RawDeflate(const Bytes& plain, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&z, static_cast<uLong>(plain.size())) + 16);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Low byte first, as Input::U32 reads it: 0x00010002 becomes 02 00 01 00.
void PutLE32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// inflate_fuzz input: limit kind, limit value, start, read seed, then the source bytes.
Bytes InflateInput(uint8_t limitKind, uint8_t start, uint32_t readSeed, const Bytes& source) {
  // The order and widths must follow the reads at the top of the inflate target (Byte, U32, Byte,
  // U32, Rest); a change on one side alone shifts every later field.
  Bytes b{limitKind};
  // The limit value can stay 0 because the kinds used here, 0 (no limit) and 1 (exact), ignore it.
  PutLE32(b, 0);
  b.push_back(start);
  PutLE32(b, readSeed);
  b.insert(b.end(), source.begin(), source.end());
  return b;
}

void InflateSeeds(SeedWriter& w) {
  struct Case {
    const char* name;
    Bytes plain;
    int level;
    int strategy;
  };
  // Level and strategy steer which block types zlib writes: level 0 gives stored blocks, Z_FIXED
  // rules out dynamic codes, and Z_RLE limits matches to distance one, which suits a run of zeros.
  const Case cases[] = {
      {"empty", {}, 6, Z_DEFAULT_STRATEGY},
      {"text_stored_blocks", Text(300, 1), 0, Z_DEFAULT_STRATEGY},
      {"text_fixed", Text(200, 2), 6, Z_FIXED},
      {"text_dynamic", Text(3000, 3), 9, Z_DEFAULT_STRATEGY},
      {"random", Random(500, 4), 6, Z_DEFAULT_STRATEGY},
      {"zeros_rle", Bytes(5000, 0), 6, Z_RLE},
  };
  for (const auto& c : cases) {
    const Bytes deflated = RawDeflate(c.plain, c.level, c.strategy);
    // Kind 1 with start 0 makes the length limit equal to the size of the deflate data.
    w.Put("inflate", c.name, InflateInput(1, 0, 7, deflated));
    // The same data after a few other bytes and followed by more: the adaptor starts mid-source
    // and must give back what it read ahead.
    Bytes framed{0xAA, 0xBB, 0xCC};
    framed.insert(framed.end(), deflated.begin(), deflated.end());
    const Bytes tail = Text(100, 9);
    framed.insert(framed.end(), tail.begin(), tail.end());
    // Start 3 skips the three leading bytes, and kind 0 sets no limit, so only the final block
    // tells the adaptor where to stop. The target then expects the source at 3 plus the deflated
    // size, with the 100 tail bytes unread.
    w.Put("inflate", std::string(c.name) + "_framed", InflateInput(0, 3, 11, framed));
  }
}

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes Field(uint16_t tag, const Bytes& data) {
  Bytes b;
  AppendExtraField(b, tag, data.data(), data.size());
  return b;
}

// The method inside this field is the one used before encryption; the header's own method field
// shows kMethodAes instead when the member is encrypted.
Bytes AesField(uint8_t strength) {
  Bytes b;
  AppendAesExtra(b, {.Version = 2, .Strength = strength, .Method = kMethodDeflated});
  return b;
}

Bytes LocalHeader(uint16_t flag, uint16_t method, uint32_t csize, uint32_t usize, const std::string& name,
                  const Bytes& extra) {
  Bytes b;
  // Both lengths come from the arguments, so the header is consistent until a caller damages it on
  // purpose. The CRC is a constant that belongs to no data; these headers go into probe seeds
  // only.
  AppendLocalHeader(b, {.VersionNeeded = 51,
                        .Flag = flag,
                        .Method = method,
                        .TimeStamp = 0x58B16456,
                        .Crc = 0x12345678,
                        .CSize = csize,
                        .USize = usize,
                        .NameLength = static_cast<uint16_t>(name.size()),
                        .ExtraLength = static_cast<uint16_t>(extra.size())});
  b.insert(b.end(), name.begin(), name.end());
  Append(b, extra);
  return b;
}

// An end record (disk numbers, entry count, directory size and offset) and a ZIP64 locator.
Bytes EndRecord(uint16_t disk, uint16_t entries, uint32_t size, uint32_t offset) {
  Bytes b;
  // One disk number and one entry count fill both fields of their pair, so the record never
  // contradicts itself.
  AppendEndRecord(b, {.ThisDisk = disk,
                      .DirDisk = disk,
                      .EntriesHere = entries,
                      .Entries = entries,
                      .DirSize = size,
                      .DirOffset = offset});
  return b;
}

Bytes Zip64Locator(uint32_t disks) {
  Bytes b;
  AppendZip64Locator(b, {.RecordDisk = 0, .RecordOffset = 0, .TotalDisks = disks});
  return b;
}

// These seeds are put together byte by byte rather than by the archive writer, because several
// describe layouts that do not hold together. They go to the target without an option byte in
// front.
void ProbeSeeds(SeedWriter& w) {
  const Bytes body = Text(20, 3);
  Bytes plain = LocalHeader(0, 0, 20, 20, "a.txt", {});
  Append(plain, body);
  w.Put("probe", "plain_member", plain);
  Bytes names = LocalHeader(kFlagEncrypted | kFlagEncryptedNames, kMethodAes, 48, 20, "00000001", AesField(3));
  // 48 random bytes match the declared compressed size, but they are no authentic ciphertext.
  Append(names, Random(48, 5));
  w.Put("probe", "encrypted_names_aes256", names);
  // Two 8-byte little-endian sizes, both 20, so only bytes 0 and 8 are set. They count because
  // both 32-bit sizes in the header hold the ZIP64 marker.
  Bytes zip64Data(16);
  zip64Data[0] = 20;
  zip64Data[8] = 20;
  Bytes zip64 = LocalHeader(kFlagUtf8, kMethodDeflated, kZip64Marker32, kZip64Marker32, "d\xc3\xa9.txt",
                            Field(kTagZip64, zip64Data));
  Append(zip64, AesField(1));
  w.Put("probe", "zip64_sizes_utf8", zip64);
  Bytes spanned;
  AppendSpanningMarker(spanned);
  Append(spanned, names);
  // The end record announces one entry and a 60-byte directory at offset 0, though no directory
  // was written: only the marker, the header and its data come before it.
  Append(spanned, EndRecord(2, 1, 60, 0));
  w.Put("probe", "spanning_marker_split", spanned);
  Bytes bad = LocalHeader(kFlagEncryptedNames, 0, 0, 0, "x", Field(kTagAes, {1, 0, 'A', 'E'}));
  // The field is 4 bytes of header plus 4 of data, so the length was 8 with a high byte of 0.
  // Overwriting the low byte alone therefore makes it 3.
  bad[lfh::kExtraLength] = 3;  // extra-area length that ends inside the field header
  w.Put("probe", "extra_lengths_short", bad);
  Bytes locator = names;
  // The locator has to stand directly before the end record, where ZIP readers look for it. The
  // marker values in the end record refer to a ZIP64 record that is not there.
  Append(locator, Zip64Locator(0));
  Append(locator, EndRecord(0, kZip64Marker16, kZip64Marker32, kZip64Marker32));
  w.Put("probe", "zip64_locator_no_disks", locator);
}

// decrypt_fuzz input: setup (key mode and buffer), how (kind and flags), then the kind's fields.
void DecryptSeeds(SeedWriter& w) {
  // Each of the three modes meets four lengths, and each pair gives three stream seeds, one round
  // trip and one damaged one: 3 * 4 * 5 = 60 seeds.
  for (int mode = 1; mode <= 3; ++mode) {
    TEncryption enc(fuzz::kPassword, mode, 4096);
    // The lengths cover no data, a single byte and two sizes that are no multiple of the 16-byte
    // AES block: 37 is 2 * 16 + 5 and 300 is 18 * 16 + 12. None fills the 4096-byte buffer.
    for (const size_t n : {size_t{0}, size_t{1}, size_t{37}, size_t{300}}) {
      TMemoryStream plain;
      plain.Data() = Text(n, static_cast<uint32_t>(n + 1));
      TMemoryStream cipher;
      enc.EncryptStream(plain, cipher, false);
      // Mode 2 gives 10: the remainder by 3 is mode - 1, and the quotient is 3 for every mode.
      const uint8_t setup = static_cast<uint8_t>((mode - 1) + 3 * 3);  // this mode, 4096-byte buffer
      for (const uint8_t how : {uint8_t{0x04}, uint8_t{0x00}, uint8_t{0x0C}}) {
        Bytes b{setup, how, 0};
        b.insert(b.end(), cipher.Data().begin(), cipher.Data().end());
        w.Put("decrypt", "stream_m" + std::to_string(mode) + "_n" + std::to_string(n) + "_h" + std::to_string(how), b);
      }
      // Unlike the stream seeds, these carry the plaintext, not the ciphertext.
      Bytes trip{setup, 0x02};
      PutLE32(trip, 0x00010002);
      trip.push_back(0x40);
      trip.insert(trip.end(), plain.Data().begin(), plain.Data().end());
      w.Put("decrypt", "roundtrip_m" + std::to_string(mode) + "_n" + std::to_string(n), trip);
      // Only the second byte changes, so the damaged seed has the same fields and text as the
      // round trip before it.
      trip[1] = 0x03;
      w.Put("decrypt", "damaged_m" + std::to_string(mode) + "_n" + std::to_string(n), trip);
    }
  }
}

// Archives written by the project's test archive writer, each behind the option byte of the
// archive targets (bit 0: password, bits 1-2: key mode).
void ArchiveSeeds(SeedWriter& w, const fsys::path& scratch) {
  using mkzip::Damage;
  using mkzip::Member;
  using mkzip::Options;
  struct Case {
    const char* name;
    Options options;
    std::vector<Member> members;
  };
  auto withPassword = [](int keyMode, int aesVersion, bool names, int method) {
    Options o;
    o.password = fuzz::kPassword;
    o.keyMode = keyMode;
    o.aesVersion = aesVersion;
    o.encryptNames = names;
    o.method = method;
    return o;
  };
  // The member is taken by value, so the damage stays in the copy that is returned.
  auto damaged = [](Member m, Damage d) {
    m.damage = d;
    return m;
  };
  // A small file in a folder, one of 3000 bytes and an empty one, so that each layout using this
  // list also covers a member without data.
  const std::vector<Member> three = {Member::Text("docs/readme.txt", "read me\n"),
                                     Member::Generated("data/block.bin", 3000, mkzip::GenKind::Text),
                                     Member::Bytes("empty.txt", {})};
  Options plain;
  plain.method = 8;
  Options stored;
  stored.method = 0;
  Options zip64 = withPassword(3, 2, true, 8);
  zip64.zip64 = true;
  Options descriptors = withPassword(2, 1, false, 8);
  descriptors.descriptors = true;
  Options commented = plain;
  Member withComment = Member::Text("c.txt", "comment follows");
  withComment.comment = "entry comment";
  Member utf8 = Member::Text("d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.txt", "utf-8 name");
  utf8.utf8 = true;

  // Deflate data whose last bytes come out just after the reader's 512 KiB block boundary, at a
  // point where zlib has already taken in all of its input.
  std::vector<uint8_t> boundary(524117, 0);
  // The block boundary lies at 524288, which is 171 bytes into this tail (524288 - 524117). The
  // exact letters and the run of zeros before them decide when zlib has used up its input, so
  // changing either can lose the effect.
  const std::string tail =
      "abaabbbbaababaaaabbaaabaaaabbbbbbbbbaabbbaaababbabbbaabbbbbaabaaabbabaaaabaabbbaaabbabbaaababbaababbbbaa"
      "ababbabbbababbbbaabbbababbbaabaabbababbaabbabababbbbabaaaaaaaaaababab";
  boundary.insert(boundary.end(), tail.begin(), tail.end());

  // The names become file names in three corpora, so they must differ from one another. The first
  // two cases hold the same data with and without encryption; those from flipped_data on each
  // carry one damaged member.
  const std::vector<Case> cases = {
      {"aes_deflate_block_boundary", withPassword(3, 2, true, 8), {Member::Bytes("boundary.bin", boundary)}},
      {"plain_deflate_block_boundary", plain, {Member::Bytes("boundary.bin", boundary)}},
      {"aes_stored", withPassword(3, 2, true, 0), three},
      {"aes256_names_deflate", withPassword(3, 2, true, 8), three},
      {"aes128_ae1_names_deflate", withPassword(1, 1, true, 8), three},
      {"aes192_data_only_deflate", withPassword(2, 2, false, 8), three},
      {"plain_deflate", plain, three},
      {"plain_stored", stored, three},
      {"zip64_aes_names", zip64, three},
      {"descriptors_aes", descriptors, three},
      {"entry_comment", commented, {withComment, Member::Text("d.txt", "next")}},
      {"names_that_climb", withPassword(3, 2, true, 8),
       {Member::Text("../up.txt", "up"), Member::Text("a/../../b.txt", "b"), Member::Text("C:/dir/c.txt", "c"),
        Member::Text("\\\\srv\\share\\d.txt", "d"), Member::Text("/abs/e.txt", "e"), utf8}},
      {"flipped_data", withPassword(3, 2, true, 8), {damaged(Member::Text("f.txt", "flipped data"), Damage::FlipCiphertext)}},
      {"flipped_name", withPassword(3, 2, true, 8), {damaged(Member::Text("g.txt", "flipped name"), Damage::FlipNameBlob)}},
      {"extra_past_area", withPassword(3, 2, true, 8), {damaged(Member::Text("h.txt", "extra"), Damage::ExtraPastArea)}},
      {"central_signature", plain, {Member::Text("i.txt", "i"), damaged(Member::Text("j.txt", "j"), Damage::CentralSignature)}},
      {"method12", plain, {damaged(Member::Text("k.txt", "k"), Damage::Method12)}},
      {"empty_name_field", withPassword(3, 2, true, 8), {damaged(Member::Text("l.txt", "l"), Damage::EmptyNameField)}},
  };
  for (const auto& c : cases) {
    const fsys::path file = scratch / (std::string(c.name) + ".zip");
    // The writer works on a file, so each archive passes through the scratch folder and is read
    // back into memory.
    mkzip::WriteZip(file, c.options, c.members);
    const std::vector<uint8_t> archive = [&] {
      std::vector<uint8_t> b(fsys::file_size(file));
      std::FILE* f = std::fopen(file.string().c_str(), "rb");
      if (f) {
        b.resize(std::fread(b.data(), 1, b.size(), f));
        std::fclose(f);
      }
      return b;
    }();
    // With a password, key modes 1, 2 and 3 give 3, 5 and 7; without one the byte is 0. Bits 3 and
    // 4 stay clear, so the directory target puts no segment file beside the archive, and the
    // extract target uses its 524288-byte block, on which the boundary cases depend. It also skips
    // unencrypted members until a mutation sets bit 3.
    const uint8_t option = static_cast<uint8_t>((c.options.password.empty() ? 0 : 1) |
                                                ((c.options.password.empty() ? 0 : c.options.keyMode) << 1));
    Bytes seed{option};
    Append(seed, archive);
    // Both targets take their options from the first byte and agree on bits 0 to 2, so one seed
    // serves both.
    for (const char* target : {"directory", "extract"}) w.Put(target, c.name, seed);
    // The same archive for the probe, which reads the file as it is.
    w.Put("probe", std::string("archive_") + c.name, archive);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  SeedWriter w{fsys::path(argv[1])};
  ProbeSeeds(w);
  InflateSeeds(w);
  DecryptSeeds(w);
  // The scratch folder lies inside the seed folder, next to the target folders, and has to exist
  // before ArchiveSeeds runs.
  const fsys::path scratch = fsys::path(argv[1]) / ".mkzip";
  fsys::create_directories(scratch);
  ArchiveSeeds(w, scratch);
  // Without this the plain archive files would stay behind in the seed folder. An exception before
  // this point leaves them there.
  fsys::remove_all(scratch);
  std::printf("%d seeds written to %s\n", w.Count(), argv[1]);
  return 0;
}
