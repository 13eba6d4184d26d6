// Archives made to deceive, some of them by someone who knows the password: sizes that differ
// between the directory and the local header, encrypted names that failed or were stacked many
// times in one entry, local headers nested in each other's extra fields, and encrypted members
// whose authentic data are incomplete or fail their AE-1 CRC. The archives are tools/mkzip's,
// changed byte by byte, or built from raw records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "archive/zip_read.h"
#include "archive/zip_read_test_util.h"
#include "testsupport/deflate.h"
#include "testsupport/temp_dir.h"
#include "testsupport/zip_bytes.h"
#include "tools/mkzip/mkzip.h"

namespace kv {
namespace {

using namespace kv::test;
namespace mk = kv::mkzip;
namespace fsys = std::filesystem;

constexpr int32_t kNone = 0;
constexpr int32_t kErrData = 0x4104;
constexpr int32_t kErrNotAuthentic = 0x410B;
const RawByteString kPw = "secret";

uint16_t Get16(const Bytes_t& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
void Set16(Bytes_t& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Set32(Bytes_t& b, size_t at, uint32_t v) {
  Set16(b, at, static_cast<uint16_t>(v));
  Set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Where the data of the first field with this tag start in an extra area; fails the test if none.
size_t FieldData(const Bytes_t& b, size_t area, size_t length, uint16_t tag) {
  for (size_t at = area; at + 4 <= area + length; at += 4 + Get16(b, at + 2))
    if (Get16(b, at) == tag) return at + 4;
  ADD_FAILURE() << "no field " << std::hex << tag;
  return area;
}
size_t LocalField(const Bytes_t& b, size_t local, uint16_t tag) {
  return FieldData(b, local + 30 + Get16(b, local + 26), Get16(b, local + 28), tag);
}
size_t CentralField(const Bytes_t& b, size_t central, uint16_t tag) {
  return FieldData(b, central + 46 + Get16(b, central + 28), Get16(b, central + 30), tag);
}

// Member i's sizes, CRC or AES method, in its local header, its directory entry, or both.
struct Patch {
  std::optional<uint32_t> csize, usize, crc;
  std::optional<uint16_t> aesMethod;
  bool local = true, central = true;
};
void Apply(Bytes_t& b, const mk::Layout::Entry& e, const Patch& p) {
  auto at = [&](size_t header, size_t localOffset, size_t centralOffset) {
    return header == 0 ? e.localOffset + localOffset : e.centralOffset + centralOffset;
  };
  for (size_t header : {size_t{0}, size_t{1}}) {
    if (header == 0 ? !p.local : !p.central) continue;
    if (p.crc) Set32(b, at(header, 14, 16), *p.crc);
    if (p.csize) Set32(b, at(header, 18, 20), *p.csize);
    if (p.usize) Set32(b, at(header, 22, 24), *p.usize);
    if (p.aesMethod) {
      const size_t field = header == 0 ? LocalField(b, e.localOffset, 0x9901) : CentralField(b, e.centralOffset, 0x9901);
      Set16(b, field + 5, *p.aesMethod);
    }
  }
}

// The directory rebuilt with each entry's extra area replaced by what f makes of it.
Bytes_t WithCentralExtras(const Bytes_t& b, const mk::Layout& layout,
                          const std::function<Bytes_t(size_t, const Bytes_t&)>& f) {
  Bytes_t out(b.begin(), b.begin() + static_cast<ptrdiff_t>(layout.centralOffset));
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const size_t at = layout.entries[i].centralOffset;
    const size_t n = Get16(b, at + 28), m = Get16(b, at + 30);
    Bytes_t header(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + 46 + n));
    const Bytes_t extra = f(i, Bytes_t(b.begin() + static_cast<ptrdiff_t>(at + 46 + n),
                                       b.begin() + static_cast<ptrdiff_t>(at + 46 + n + m)));
    Set16(header, 30, static_cast<uint16_t>(extra.size()));
    Append(out, header);
    Append(out, extra);
  }
  const size_t dirSize = out.size() - layout.centralOffset;
  Append(out, EndRecord(0, 0, static_cast<uint16_t>(layout.entries.size()), static_cast<uint32_t>(dirSize),
                        static_cast<uint32_t>(layout.centralOffset)));
  return out;
}

Bytes_t Cat(Bytes_t a, const Bytes_t& b) {
  Append(a, b);
  return a;
}

// An extra area without its 0x9909 fields.
Bytes_t WithoutNameFields(const Bytes_t& extra) {
  Bytes_t kept;
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Get16(extra, at + 2)) {
    const size_t end = std::min(extra.size(), at + 4 + Get16(extra, at + 2));
    if (Get16(extra, at) != 0x9909) kept.insert(kept.end(), extra.begin() + static_cast<ptrdiff_t>(at),
                                                extra.begin() + static_cast<ptrdiff_t>(end));
  }
  return kept;
}

class HostileArchiveTest : public FileSystemTest {
 protected:
  static mk::Options Aes(int method = 8, int ae = 2) {
    mk::Options o;
    o.password = kPw;
    o.keyMode = 3;
    o.aesVersion = ae;
    o.method = method;
    o.encryptNames = true;
    return o;
  }
  Bytes_t Make(const mk::Options& o, const std::vector<mk::Member>& m, mk::Layout& layout) {
    layout = mk::WriteZip(tmp.fs("made.zip"), o, m);
    return ReadFile(tmp.fs("made.zip"));
  }
  std::unique_ptr<TZipRead> Open(const std::string& name, const Bytes_t& bytes) {
    WriteFile(tmp.fs(name), bytes);
    auto r = std::make_unique<TZipRead>(FromPath(tmp.fs(name)), kPw, 3, 0);
    r->ReadDirectory(nullptr);
    return r;
  }
  // Extracts member i as out/<name> the way the command line does (folder road, overlaps
  // refused); out/<name> holds "precious" before. The code, and what out/<name> holds afterwards.
  std::pair<int32_t, Bytes_t> Extract(TZipRead& r, int32_t i, const std::string& name) {
    fsys::create_directories(tmp.fs("out"));
    WriteFile(tmp.fs("out/" + name), "precious");
    TDestFolder folder;
    EXPECT_EQ(folder.Open(tmp.file("out")), 0u);
    r.SetRefuseOverlaps(true);
    int32_t code = kNone;
    try {
      r.ExtractToFolder(i, folder, Utf8ToString(name), tmp.file("out/" + name), false);
    } catch (const EZipError& e) {
      code = e.ZipError;
      EXPECT_EQ(e.SysErrorMsg, u"") << StringToUtf8(e.SysErrorMsg);
    }
    return {code, ReadFile(tmp.fs("out/" + name))};
  }
};

Bytes_t TextOf(size_t n, uint64_t seed = 1) {
  Bytes_t d(n);
  mk::MakeGenerator(mk::GenKind::Text, seed)->Fill(d.data(), d.size());
  return d;
}

// The directory's sizes are what a user is shown: unless they are 0 and 0, the local header must
// give the same, or the member fails as unauthentic with nothing under its name. An entry with 0
// and 0 (which looks like a folder) leaves the sizes to its local header, which still bounds it.
TEST_F(HostileArchiveTest, SizesAreHeldToTheDirectory) {
  const Bytes_t data = TextOf(20000);
  struct Case {
    const char* fault;
    bool descriptor;
    std::vector<Patch> patches;
    int32_t code;
  };
  const uint32_t u = static_cast<uint32_t>(data.size());
  const Patch zeroDirectory{.csize = 0, .usize = 0, .local = false};
  const Case cases[] = {
      {"directory-usize-smaller-than-local", false, {{.usize = 1000, .local = false}}, kErrNotAuthentic},
      {"directory-usize-larger-than-local", false, {{.usize = u + 1, .local = false}}, kErrNotAuthentic},
      {"local-usize-larger-than-directory", false, {{.usize = u + 5, .central = false}}, kErrNotAuthentic},
      {"local-csize-smaller-than-directory", false, {{.csize = 100, .central = false}}, kErrNotAuthentic},
      {"directory-sizes-zero-with-bit-0", false, {zeroDirectory}, kNone},
      {"directory-sizes-zero-local-usize-too-small", false, {zeroDirectory, {.usize = 1000, .central = false}},
       kErrNotAuthentic},
      {"descriptor-local-sizes-differ", true, {{.csize = 7, .usize = 9, .central = false}}, kNone},
      {"descriptor-directory-usize-smaller", true, {{.usize = 1000, .local = false}}, kErrNotAuthentic},
      {"descriptor-directory-usize-larger", true, {{.usize = u + 1, .local = false}}, kErrData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    mk::Options o = Aes();
    o.descriptors = c.descriptor;
    mk::Layout layout;
    Bytes_t b = Make(o, {mk::Member::Bytes("m", data), mk::Member::Text("after", "fine")}, layout);
    for (const Patch& p : c.patches) Apply(b, layout.entries[0], p);
    auto r = Open(std::string(c.fault) + ".zip", b);
    const auto [code, out] = Extract(*r, 0, "m");
    EXPECT_EQ(code, c.code) << std::hex << code;
    EXPECT_EQ(out, c.code == kNone ? data : Bytes("precious"));
    EXPECT_EQ(Extract(*r, 1, "after"), std::make_pair(kNone, Bytes("fine")));
  }
}

// What an authentic encrypted member produces must be whole: a deflate stream that reaches its
// final block, exactly the declared size, and for AE-1 the CRC the member keeps. AE-2 members
// carry no CRC, so whatever their field holds is not looked at.
TEST_F(HostileArchiveTest, AuthenticDataMustBeWhole) {
  const Bytes_t data = TextOf(20020, 3);
  const Bytes_t packed = RawDeflate(data);
  const Bytes_t cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed.size() / 2));
  const uint32_t u = static_cast<uint32_t>(data.size());
  struct Case {
    const char* fault;
    int method, ae;
    Bytes_t stored;  // what is encrypted: stored "before encryption" unless the patch says deflate
    Patch patch;
    int32_t code;
  };
  const Case cases[] = {
      {"deflate-stream-cut-short", 0, 2, cut, {.usize = u, .aesMethod = 8}, kErrData},
      {"deflate-stream-shorter-than-declared", 0, 2, packed, {.usize = u + 1, .aesMethod = 8}, kErrData},
      {"deflate-stream-longer-than-declared", 0, 2, packed, {.usize = u - 1, .aesMethod = 8}, kErrNotAuthentic},
      {"whole-deflate-stream", 0, 2, packed, {.usize = u, .aesMethod = 8}, kNone},
      {"stored-shorter-than-declared", 0, 2, data, {.usize = u + 1}, kErrData},
      {"ae1-crc-wrong", 8, 1, data, {.crc = 0x12345678}, kErrData},
      {"ae1-stored-crc-wrong", 0, 1, data, {.crc = 0x12345678}, kErrData},
      {"ae1-crc-right", 8, 1, data, {}, kNone},
      {"ae2-crc-not-zero", 8, 2, data, {.crc = 0x12345678}, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    mk::Layout layout;
    Bytes_t b = Make(Aes(c.method, c.ae), {mk::Member::Bytes("m", c.stored)}, layout);
    Apply(b, layout.entries[0], c.patch);
    auto r = Open(std::string(c.fault) + ".zip", b);
    const auto [code, out] = Extract(*r, 0, "m");
    EXPECT_EQ(code, c.code) << std::hex << code;
    EXPECT_EQ(out, c.code == kNone ? data : Bytes("precious"));
    // the comparison decrypts into temporary storage first, and holds the output to the same
    WriteFile(tmp.fs("ref"), data);
    int32_t compared = kNone;
    try {
      r->CompareToFile(0, tmp.file("ref"));
    } catch (const EZipError& e) {
      compared = e.ZipError;
    }
    EXPECT_EQ(compared, c.code) << std::hex << compared;
  }
}

// Local headers nested in each other's extra fields all reach the same stored data: each claim
// covers its header's name and extra field, so the data are extracted once, whichever entry of the
// directory comes first.
TEST_F(HostileArchiveTest, NestedLocalHeadersClaimTheirExtraFields) {
  mk::Layout layout;
  const Bytes_t one = Make(Aes(8), {mk::Member::Generated("z", 100000, mk::GenKind::Zeros)}, layout);
  const auto& e = layout.entries[0];
  const size_t dataStart = e.localOffset + 30 + Get16(one, e.localOffset + 26) + Get16(one, e.localOffset + 28);
  const Bytes_t body(one.begin() + static_cast<ptrdiff_t>(dataStart),
                     one.begin() + static_cast<ptrdiff_t>(dataStart + e.csize));
  ASSERT_LT(body.size(), 900u);  // shorter than one header's name: the old claims did not meet
  constexpr int kDepth = 12;
  const std::string name(1000, 'n');
  // innermost first: header k holds header k + 1 in a field of its own
  Bytes_t nested;
  std::vector<size_t> offsets(kDepth);
  for (int k = kDepth - 1; k >= 0; --k) {
    Bytes_t extra = AesExtra(3, 2, 8);
    if (!nested.empty()) Append(extra, ExtraField(0xCAFE, nested));
    nested = LocalHeader({.flag = 1, .method = 99, .crc = 0, .csize = static_cast<uint32_t>(e.csize),
                          .usize = static_cast<uint32_t>(e.usize), .name = name, .extra = extra});
  }
  for (int k = 0; k < kDepth; ++k) offsets[k] = static_cast<size_t>(k) * (30 + name.size() + 11 + 4);
  Bytes_t b = nested;
  Append(b, body);
  const size_t dirOffset = b.size();
  auto entry = [&](int k) {
    return CentralHeader({.flag = 1, .method = 99, .csize = static_cast<uint32_t>(e.csize),
                          .usize = static_cast<uint32_t>(e.usize), .name = "z" + std::to_string(k),
                          .extra = AesExtra(3, 2, 8), .offset = static_cast<uint32_t>(offsets[k])});
  };
  for (bool outerFirst : {true, false}) {
    SCOPED_TRACE(outerFirst ? "outermost entry first" : "innermost entry first");
    Bytes_t archive = b;
    for (int i = 0; i < kDepth; ++i) Append(archive, entry(outerFirst ? i : kDepth - 1 - i));
    Append(archive, EndRecord(0, 0, kDepth, static_cast<uint32_t>(archive.size() - dirOffset),
                              static_cast<uint32_t>(dirOffset)));
    auto r = Open("nested-local-headers.zip", archive);
    fsys::remove_all(tmp.fs("out"));
    const auto [first, data] = Extract(*r, 0, "first");
    EXPECT_EQ(first, kNone) << std::hex << first;
    EXPECT_EQ(data.size(), e.usize);
    for (int32_t i = 1; i < kDepth; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Extract(*r, i, "again").first, kErrNotAuthentic);
    }
  }
}

// One name per entry: the last 0x9909 field is decrypted, earlier ones are neither decrypted nor
// counted, and a name that failed fails the read whichever entry it was. Stacked fields cost no
// key work: eight entries of 1,900 fields each, every one with a salt of its own, read at once.
TEST_F(HostileArchiveTest, OneEncryptedNamePerEntry) {
  mk::Layout layout;
  std::vector<mk::Member> members;
  for (int i = 0; i < 8; ++i) members.push_back(mk::Member::Text("n" + std::to_string(i), "x"));
  const Bytes_t b = Make(Aes(), members, layout);
  uint32_t seed = 1;
  auto junk = [&](size_t count) {
    Bytes_t fields;
    for (size_t k = 0; k < count; ++k) {
      Bytes_t blob(30);
      for (auto& byte : blob) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
      Append(fields, ExtraField(0x9909, blob));
    }
    return fields;
  };
  struct Case {
    const char* fault;
    std::function<Bytes_t(size_t, const Bytes_t&)> extra;
    int32_t code;
  };
  const Case cases[] = {
      {"damaged-name-fields-before-the-name", [&](size_t, const Bytes_t& x) { return Cat(junk(3), x); }, kNone},
      {"many-name-fields-in-every-entry", [&](size_t, const Bytes_t& x) { return Cat(junk(1900), x); }, kNone},
      {"damaged-name-field-after-the-name",
       [&](size_t i, const Bytes_t& x) { return i == 2 ? Cat(x, junk(1)) : x; }, kErrNotAuthentic},
      {"damaged-name-before-good-names",
       [&](size_t i, const Bytes_t& x) { return i == 0 ? Cat(WithoutNameFields(x), junk(1)) : x; },
       kErrNotAuthentic},
      // the 0x9909 field dropped: the entry keeps its plain name, and nothing failed
      {"entry-without-encrypted-name", [&](size_t i, const Bytes_t& x) { return i == 4 ? WithoutNameFields(x) : x; },
       kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(tmp.fs(std::string(c.fault) + ".zip"), WithCentralExtras(b, layout, c.extra));
    TZipRead r(FromPath(tmp.fs(std::string(c.fault) + ".zip")), kPw, 3, 0);
    const auto start = std::chrono::steady_clock::now();
    int32_t code = kNone;
    try {
      r.ReadDirectory(nullptr);
    } catch (const EZipError& e) {
      code = e.ZipError;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, c.code) << std::hex << code;
    // one key per entry, not one per field (15,200 derivations took seconds)
    EXPECT_LT(seconds, 1.5);
    ASSERT_EQ(r.Directory().Count(), 8);
    if (c.code != kNone) continue;
    for (int32_t i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const bool plain = std::string(c.fault) == "entry-without-encrypted-name" && i == 4;
      EXPECT_EQ(r.HasEncryptedName(i), !plain);
      EXPECT_EQ(r.Filename(i), plain ? String(u"00000005") : u"n" + IntToStr(i));
    }
  }
}

}  // namespace
}  // namespace kv
