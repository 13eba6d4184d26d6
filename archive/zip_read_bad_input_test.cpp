// Damaged and truncated archives: every one must end in the defined archive error (or read
// cleanly), never in a crash, a hang, another exception or a read outside a buffer. Run these
// under the sanitizer build as well.
#include <gtest/gtest.h>

#include <random>

#include "archive/zip_read.h"
#include "archive/zip_read_test_util.h"
#include "testsupport/temp_dir.h"
#include "tools/mkzip/mkzip.h"

namespace kv {
namespace {

using namespace kv::test;
namespace mk = kv::mkzip;

struct Variant {
  const char* name;
  mk::Options options;
  RawByteString password;
};

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  mk::Options plain;
  plain.method = 8;
  v.push_back({"plain deflated", plain, ""});
  mk::Options aes = plain;
  aes.password = "pw";
  aes.keyMode = 1;
  aes.encryptNames = true;
  v.push_back({"AES with encrypted names", aes, "pw"});
  mk::Options z64 = plain;
  z64.zip64 = true;
  z64.descriptors = true;
  v.push_back({"forced ZIP64 with descriptors", z64, ""});
  return v;
}

std::vector<mk::Member> Members() {
  std::vector<mk::Member> m{mk::Member::Text("a.txt", "alpha"), mk::Member::Text("dir/b.txt", ""),
                            mk::Member::Generated("c.bin", 700, mk::GenKind::Text)};
  m[1].utf8 = true;
  return m;
}

class BadInputTest : public FileSystemTest {
 protected:
  // Reads the directory of these bytes; true when it read cleanly. ReadDir lets nothing but
  // EZipError pass quietly.
  bool Check(const Bytes_t& bytes, const RawByteString& password) {
    const auto p = tmp.fs("cut.zip");
    WriteFile(p, bytes);
    const Listing l = ReadDir(p, password, 1);
    if (l.code != 0) {
      EXPECT_EQ(l.code & 0xFF00, 0x4100) << std::hex << l.code;
      const int32_t r = l.code & 0xFF;
      EXPECT_TRUE(r == 0x04 || r == 0x0B || r == 0x20 || r == 0x22 || r == 0x24) << std::hex << l.code;
    }
    return l.code == 0;
  }
};

TEST_F(BadInputTest, TruncationAtEveryByte) {
  for (const auto& v : Variants()) {
    SCOPED_TRACE(v.name);
    const auto zip = tmp.fs("whole.zip");
    mk::WriteZip(zip, v.options, Members());
    const Bytes_t whole = ReadFile(zip);
    for (size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(n);
      // the end record must be the last 22 bytes, so no cut reads cleanly
      EXPECT_FALSE(Check(Bytes_t(whole.begin(), whole.begin() + static_cast<long>(n)), v.password));
    }
    EXPECT_TRUE(Check(whole, v.password));
  }
}

// The directory cut at every byte, the end records kept behind it: the scan itself meets the cut.
TEST_F(BadInputTest, DirectoryCutUnderIntactEndRecords) {
  for (const auto& v : Variants()) {
    SCOPED_TRACE(v.name);
    const auto zip = tmp.fs("whole.zip");
    const mk::Layout layout = mk::WriteZip(zip, v.options, Members());
    const Bytes_t whole = ReadFile(zip);
    const size_t dirStart = layout.centralOffset;
    const size_t dirEnd = dirStart + layout.centralSize;
    const Bytes_t tail(whole.begin() + static_cast<long>(dirEnd), whole.end());
    for (size_t k = dirStart; k < dirEnd; ++k) {
      SCOPED_TRACE(k);
      Bytes_t cut(whole.begin(), whole.begin() + static_cast<long>(k));
      Append(cut, tail);
      Check(cut, v.password);
    }
  }
}

TEST_F(BadInputTest, SplitSetTruncatedAtEveryBoundary) {
  mk::Options o;
  o.password = "pw";
  o.keyMode = 1;
  o.encryptNames = true;
  o.splitSize = 300;
  std::vector<mk::Member> members;
  for (int i = 0; i < 6; ++i) members.push_back(mk::Member::Generated("m" + std::to_string(i), 90, mk::GenKind::Random, i));
  const auto zip = tmp.fs("set.zip");
  const mk::Layout layout = mk::WriteZip(zip, o, members);
  ASSERT_GT(layout.files.size(), 2u);
  for (uint32_t disk = 0; disk < layout.files.size(); ++disk) {
    const auto& file = layout.files[disk];
    const Bytes_t whole = ReadFile(file);
    for (const auto& [d, offset] : layout.boundaries) {
      if (d != disk || offset >= whole.size()) continue;
      SCOPED_TRACE(file.string() + " cut at " + std::to_string(offset));
      WriteFile(file, Bytes_t(whole.begin(), whole.begin() + static_cast<long>(offset)));
      const Listing l = ReadDir(zip, "pw", 1);
      // segments below the directory hold only member data: the directory still reads
      if (disk < layout.centralDisk) {
        EXPECT_EQ(l.code, 0);
      } else {
        EXPECT_NE(l.code, 0);
      }
    }
    WriteFile(file, whole);
  }
  EXPECT_EQ(ReadDir(zip, "pw", 1).code, 0);
}

TEST_F(BadInputTest, EveryDamageTheWriterMakes) {
  const mk::Damage damages[] = {mk::Damage::FlipCiphertext,   mk::Damage::FlipNameBlob,    mk::Damage::ExtraPastArea,
                                mk::Damage::ExtraStrayBytes,  mk::Damage::CentralSignature, mk::Damage::Method12,
                                mk::Damage::NoNameField,      mk::Damage::EmptyNameField};
  for (const auto& v : Variants()) {
    for (const mk::Damage d : damages) {
      for (size_t at = 0; at < 3; ++at) {
        SCOPED_TRACE(std::string(v.name) + ", damage " + std::to_string(static_cast<int>(d)) + " on " +
                     std::to_string(at));
        auto members = Members();
        members[at].damage = d;
        if (d == mk::Damage::FlipCiphertext && v.options.password.empty()) continue;
        const auto zip = tmp.fs("d.zip");
        mk::WriteZip(zip, v.options, members);
        Check(ReadFile(zip), v.password);
      }
    }
  }
}

// A huge entry count with a tiny file must fail at the first short read.
TEST_F(BadInputTest, HugeEntryCountsFailAtTheFirstShortRead) {
  struct Case {
    const char* name;
    DirArchiveSpec spec;
    int32_t code;
  };
  DirArchiveSpec z64;
  z64.zip64 = true;
  z64.count = 0xFFFFFFFF;
  DirArchiveSpec z64Past = z64;
  z64Past.dirOffset = 1000000;  // beyond the file: the next segment file is missing
  DirArchiveSpec classic;
  classic.count = 0xFFFE;
  const Case cases[] = {
      {"ZIP64 count over an empty directory", z64, 0x4120},
      {"directory offset beyond the file", z64Past, 0x4124},
      {"classic count over an empty directory", classic, 0x4104},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = tmp.fs("huge.zip");
    WriteFile(p, DirArchive(c.spec));
    EXPECT_EQ(ReadDir(p, "").code, c.code);
  }
}

// Random byte changes in the directory and end records.
TEST_F(BadInputTest, MutatedDirectories) {
  std::mt19937 rng(12345);
  for (const auto& v : Variants()) {
    SCOPED_TRACE(v.name);
    const auto zip = tmp.fs("whole.zip");
    const mk::Layout layout = mk::WriteZip(zip, v.options, Members());
    const Bytes_t whole = ReadFile(zip);
    const size_t from = layout.centralOffset;
    const int rounds = v.password.empty() ? 1500 : 300;  // name decryption costs a key derivation
    for (int i = 0; i < rounds; ++i) {
      Bytes_t b = whole;
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        const size_t at = from + rng() % (b.size() - from);
        b[at] = rng() % 3 == 0 ? 0xFF : static_cast<uint8_t>(rng());
      }
      SCOPED_TRACE(i);
      Check(b, v.password);
    }
  }
}

}  // namespace
}  // namespace kv
