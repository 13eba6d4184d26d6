/*
 * Checks the archive writer from three sides: its generated data repeat exactly and compress as
 * expected, outside readers accept its archives and 7zz refuses a deliberately damaged one, and a
 * split set puts its structures where they belong. The tool tests take option sets from a table
 * and one shared member list, run 7zz and bsdtar through the shell and compare the extracted text
 * with data generated again from the same seed. They skip on Windows and where the readers are not
 * installed; the generator and layout tests need no outside program.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testsupport/temp_dir.h"
#include "tools/mkzip/mkzip.h"

namespace kv::mkzip {
namespace {

using kv::test::TempDir;

// piece must not be 0, or the loop would never advance. The last call asks only for what is left:
// 100000 bytes in pieces of 13 end with a call for 4.
std::vector<uint8_t> Generate(GenKind kind, uint64_t seed, size_t n, size_t piece) {
  auto g = MakeGenerator(kind, seed);
  std::vector<uint8_t> out(n);
  for (size_t done = 0; done < n; done += piece) g->Fill(out.data() + done, std::min(piece, n - done));
  return out;
}

TEST(DataGenTest, SequenceIsDeterministicWhateverTheReadSizes) {
  for (GenKind kind : {GenKind::Text, GenKind::Random, GenKind::Zeros}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto a = Generate(kind, 7, 100000, 4096);
    EXPECT_EQ(a, Generate(kind, 7, 100000, 13));
    // Zeros are the same for any seed, so only the other two kinds must change with it.
    if (kind != GenKind::Zeros) {
      EXPECT_NE(a, Generate(kind, 8, 100000, 4096));
    }
  }
}

TEST(DataGenTest, TextCompressesAboutThreeToOne) {
  const auto text = Generate(GenKind::Text, 1, 4 << 20, 1 << 16);
  // compressBound covers the worst case, so compress2 has room enough; it then overwrites size
  // with the packed length, which the ratio uses.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<uint8_t> packed(size);
  ASSERT_EQ(compress2(packed.data(), &size, text.data(), static_cast<uLong>(text.size()), 6), Z_OK);
  const double ratio = static_cast<double>(text.size()) / static_cast<double>(size);
  EXPECT_GT(ratio, 2.5);
  EXPECT_LT(ratio, 3.6);
}

// --- Archives checked by independent readers (7zz, bsdtar), when they are installed ---

#ifndef _WIN32
bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; returns its exit code, its output in out.
int RunShell(const std::string& cmd, const std::filesystem::path& outFile, std::string& out) {
  // stderr follows stdout into outFile, so messages and extracted data arrive in one string. The
  // file is truncated on each run and can be reused. Compare the result with 0 only: on POSIX
  // std::system returns a wait status, not the bare exit code.
  const int rc = std::system((cmd + " >'" + outFile.string() + "' 2>&1").c_str());
  std::ifstream f(outFile, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return rc;
}

struct ToolCase {
  const char* name;
  Options options;
  bool split;  // bsdtar reads no split sets
};

std::vector<ToolCase> ToolCases() {
  // Each case starts from default options and sets only the fields it is about.
  auto opts = [](auto f) {
    Options o;
    f(o);
    return o;
  };
  return {
      {"stored plain", opts([](Options&) {}), false},
      {"deflated plain, descriptors", opts([](Options& o) { o.method = 8, o.descriptors = true; }), false},
      {"AE-2 AES-256 deflated", opts([](Options& o) { o.password = "pw", o.keyMode = 3, o.method = 8; }), false},
      {"AE-1 AES-128 stored", opts([](Options& o) { o.password = "pw", o.keyMode = 1, o.aesVersion = 1; }), false},
      {"AE-2 AES-192 with descriptors",
       opts([](Options& o) { o.password = "pw", o.keyMode = 2, o.method = 8, o.descriptors = true; }), false},
      {"encrypted names", opts([](Options& o) { o.password = "pw", o.encryptNames = true, o.method = 8; }), false},
      {"forced ZIP64 with comments",
       opts([](Options& o) { o.password = "pw", o.zip64 = true, o.method = 8, o.comment = "archive note"; }),
       false},
      {"split set, encrypted names",
       opts([](Options& o) { o.password = "pw", o.encryptNames = true, o.method = 8, o.splitSize = 4096; }), true},
      {"split set, forced ZIP64, AE-1",
       opts([](Options& o) { o.password = "pw", o.zip64 = true, o.aesVersion = 1, o.splitSize = 3000; }), true},
  };
}

// ToolCases' consumer relies on dir/text.txt being the third member, with size 20000 and seed 3:
// its dummy name is 00000003, and the expected text is generated from the same numbers.
std::vector<Member> ToolMembers() {
  std::vector<Member> m;
  m.push_back(Member::Text("a.txt", "hello"));
  m.push_back(Member::Text("dir/empty.txt", ""));
  m.push_back(Member::Generated("dir/text.txt", 20000, GenKind::Text, 3));
  m.push_back(Member::Generated("random.bin", 9000, GenKind::Random, 4));
  m.back().comment = "entry note";
  // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
  // and the b and e of "ber" are hex digits.
  m.push_back(Member::Text("\xC3\xBC" "ber.txt", "utf-8 name"));
  m.back().utf8 = true;
  return m;
}
#endif

TEST(MkzipToolsTest, ArchivesOpenInOtherReaders) {
#ifdef _WIN32
  GTEST_SKIP() << "the reference readers run on the Linux build";
#else
  const bool have7z = HaveTool("7zz"), haveBsdtar = HaveTool("bsdtar");
  if (!have7z && !haveBsdtar) GTEST_SKIP() << "neither 7zz nor bsdtar is installed";
  TempDir tmp;
  const auto members = ToolMembers();
  const auto textData = Generate(GenKind::Text, 3, 20000, 20000);
  const auto cases = ToolCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const ToolCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto zip = tmp.fs("t" + std::to_string(i) + ".zip");
    const Layout layout = WriteZip(zip, c.options, members);
    ASSERT_EQ(layout.entries.size(), members.size());
    if (c.split) {
      // The 9000 random bytes do not shrink under deflate, so even 4096-byte segments need at
      // least three files.
      ASSERT_GT(layout.files.size(), 2u);
      EXPECT_LT(layout.centralDisk, layout.files.size());
    }
    const std::string pw = c.options.password.empty() ? "" : " -p" + c.options.password;
    const std::string q = "'" + zip.string() + "'";
    const auto log = tmp.fs("log.txt");
    std::string out;
    // members appear under their dummy names when names are encrypted
    const std::string textName = c.options.encryptNames ? "00000003" : "dir/text.txt";
    if (have7z) {
      EXPECT_EQ(RunShell("7zz t" + pw + " " + q, log, out), 0) << out;
      EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
      EXPECT_EQ(RunShell("7zz l -slt" + pw + " " + q, log, out), 0) << out;
      EXPECT_NE(out.find("Path = " + textName), std::string::npos) << out;
      if (c.options.encryptNames) {
        // The password is given, yet the listing must still show the dummy names and not the real
        // ones.
        EXPECT_EQ(out.find("a.txt"), std::string::npos) << out;
      }
      // The member goes to stdout and so into the log; the comparison is byte for byte, so a stray
      // message would fail it too.
      EXPECT_EQ(RunShell("7zz e -so" + pw + " " + q + " " + textName, log, out), 0);
      EXPECT_EQ(out, std::string(textData.begin(), textData.end()));
    }
    if (haveBsdtar && !c.split) {
      const std::string pass = c.options.password.empty() ? "" : " --passphrase " + c.options.password;
      EXPECT_EQ(RunShell("bsdtar -tf " + q, log, out), 0) << out;
      EXPECT_NE(out.find(textName), std::string::npos) << out;
      EXPECT_EQ(RunShell("bsdtar -xOf " + q + pass + " " + textName, log, out), 0);
      EXPECT_EQ(out, std::string(textData.begin(), textData.end()));
      // the whole archive, every member, through the checking extraction path
      EXPECT_EQ(RunShell("bsdtar -xOf " + q + pass + " >/dev/null", log, out), 0) << out;
    }
  }
#endif
}

TEST(MkzipToolsTest, DamagedDataIsRejectedByOtherReaders) {
#ifdef _WIN32
  GTEST_SKIP() << "the reference readers run on the Linux build";
#else
  if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir tmp;
  Options o;
  // The fault flips a byte of encrypted data, so the member has to be encrypted for it to apply.
  o.password = "pw";
  std::vector<Member> m{Member::Text("a.txt", "some data to protect")};
  m[0].damage = Damage::FlipCiphertext;
  const auto zip = tmp.fs("flip.zip");
  WriteZip(zip, o, m);
  std::string out;
  EXPECT_NE(RunShell("7zz t -ppw '" + zip.string() + "'", tmp.fs("log.txt"), out), 0) << out;
  // and the same archive undamaged passes
  m[0].damage = Damage::None;
  WriteZip(zip, o, m);
  EXPECT_EQ(RunShell("7zz t -ppw '" + zip.string() + "'", tmp.fs("log.txt"), out), 0) << out;
#endif
}

TEST(MkzipLayoutTest, SplitSetKeepsHeadersWholeAndDataAcrossSegments) {
  TempDir tmp;
  Options o;
  o.splitSize = 1000;
  std::vector<Member> m;
  // Six members of 700 random bytes make 4200 bytes of data, more than four full segments of 1000.
  for (int i = 0; i < 6; ++i) m.push_back(Member::Generated("f" + std::to_string(i), 700, GenKind::Random, i));
  const Layout l = WriteZip(tmp.fs("s.zip"), o, m);
  ASSERT_GE(l.files.size(), 4u);
  EXPECT_EQ(l.files.back(), tmp.fs("s.zip"));
  EXPECT_EQ(l.files[0], tmp.fs("s.z01"));
  // The main file, last in the list, is left out: the size limit is checked for the segments only.
  for (size_t i = 0; i + 1 < l.files.size(); ++i) {
    SCOPED_TRACE(i);
    const auto bytes = kv::test::ReadFile(l.files[i]);
    EXPECT_LE(bytes.size(), 1000u);
    if (i == 0) {
      ASSERT_GE(bytes.size(), 4u);
      // A split set opens with this four-byte marker, ahead of the first local header.
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x50, 0x4b, 0x07, 0x08}));
    }
  }
  // every local header lies wholly inside its segment
  for (const auto& e : l.entries) EXPECT_LE(e.localOffset + 30 + 2, 1000u);
  // data of 700 bytes in 1000-byte segments: some member runs on into the next file
  bool crossing = false;
  // 32 is the 30-byte fixed header plus a two-character name such as f0. With 700 data bytes, a
  // member crosses over once its header starts beyond offset 268, since 268 + 32 + 700 is exactly
  // 1000.
  for (const auto& e : l.entries) crossing |= e.localOffset + 32 + e.csize > 1000;
  EXPECT_TRUE(crossing);
  // the end record is the main file's last 22 bytes and names the disks right
  const auto main = kv::test::ReadFile(l.files.back());
  ASSERT_GE(main.size(), 22u);
  const uint8_t* end = main.data() + main.size() - 22;
  EXPECT_EQ(end[0] | end[1] << 8 | end[2] << 16 | end[3] << 24, 0x06054b50);
  // Disk numbers count from 0, so the main file's own number is the file count less one. Bytes 4
  // and 5 hold that number, bytes 6 and 7 the disk on which the central directory starts.
  EXPECT_EQ(end[4] | end[5] << 8, static_cast<int>(l.files.size() - 1));
  EXPECT_EQ(end[6] | end[7] << 8, static_cast<int>(l.centralDisk));
}

}  // namespace
}  // namespace kv::mkzip
