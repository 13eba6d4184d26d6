// Interoperability with an independent implementation of the WinZip AES format: members encrypted
// by 7-Zip decrypt here, and members encrypted here pass 7-Zip's test and extract to the original.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crypto/aes_keys.h"
#include "crypto/crypto_test_util.h"
#include "crypto/encryption.h"
#include "platform/stream.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | (uint32_t{b.at(at + 1)} << 8); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The first member of a ZIP file: where its data start, their stored length and the AES strength
// from its 0x9901 extra field (just enough of the local header for these fixtures).
struct AesMember {
  size_t dataOffset = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  int32_t strength = 0;
  uint32_t innerMethod = 0;
};

AesMember ParseFirstMember(const std::vector<uint8_t>& zip) {
  AesMember m;
  EXPECT_EQ(Le32(zip, 0), 0x04034B50u) << "local header signature";
  EXPECT_EQ(Le16(zip, 8), 99u) << "AES method";
  m.compressedSize = Le32(zip, 18);
  m.uncompressedSize = Le32(zip, 22);
  const size_t nameLength = Le16(zip, 26);
  const size_t extraLength = Le16(zip, 28);
  size_t at = 30 + nameLength;
  const size_t extraEnd = at + extraLength;
  while (at + 4 <= extraEnd) {
    const uint32_t id = Le16(zip, at), size = Le16(zip, at + 2);
    if (id == 0x9901 && size >= 7) {
      m.strength = zip.at(at + 8);
      m.innerMethod = Le16(zip, at + 9);
    }
    at += 4 + size;
  }
  m.dataOffset = extraEnd;
  return m;
}

std::vector<uint8_t> Fixture(const std::string& name) {
  return test::ReadFile(test::SourceDir() / "crypto" / "testdata" / name);
}

TEST(ZipInterop, MembersMadeBy7ZipDecrypt) {
  struct Case {
    const char* file;
    int32_t strength;
    bool stored;
  };
  const Case cases[] = {{"winzip_aes256_stored.zip", 3, true},
                        {"winzip_aes128_stored.zip", 1, true},
                        {"winzip_aes256_deflated.zip", 3, false}};
  const auto original = Fixture("small.txt");
  ASSERT_EQ(original.size(), 324u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto zip = Fixture(c.file);
    ASSERT_FALSE(zip.empty());
    const AesMember m = ParseFirstMember(zip);
    ASSERT_EQ(m.strength, c.strength);
    ASSERT_LE(m.dataOffset + m.compressedSize, zip.size());

    TMemoryStream src;
    src.Write(zip.data(), static_cast<int32_t>(zip.size()));
    for (int32_t bufSize : {7, 4096}) {
      SCOPED_TRACE(bufSize);
      TEncryption dec("SECRET", m.strength, bufSize);
      src.SetPosition(static_cast<int64_t>(m.dataOffset));
      TMemoryStream out;
      ASSERT_TRUE(dec.DecryptStream(src, &out, m.compressedSize, false));
      EXPECT_EQ(src.Position(), static_cast<int64_t>(m.dataOffset + m.compressedSize));
      EXPECT_EQ(out.Size(), static_cast<int64_t>(m.compressedSize) - dec.GetHeaderSize() - 10);
      if (c.stored) {
        EXPECT_EQ(test::ToHex(out.Memory(), static_cast<size_t>(out.Size())), test::ToHex(original));
      }
    }
    // Another password, or one damaged ciphertext byte, is refused.
    TEncryption wrong("SECRET2", m.strength, 4096);
    src.SetPosition(static_cast<int64_t>(m.dataOffset));
    EXPECT_FALSE(wrong.DecryptStream(src, nullptr, m.compressedSize, false));
    auto damaged = zip;
    damaged[m.dataOffset + 40] ^= 0x01;
    TMemoryStream bad;
    bad.Write(damaged.data(), static_cast<int32_t>(damaged.size()));
    bad.SetPosition(static_cast<int64_t>(m.dataOffset));
    TEncryption dec("SECRET", m.strength, 4096);
    EXPECT_FALSE(dec.DecryptStream(bad, nullptr, m.compressedSize, false));
  }
}

// The same members taken apart by the operations over (password, salt, key mode) alone: the key
// material derived from the salt in the member's mode gives the stored verifier, the counter-mode
// context the original bytes and the stored authentication code.
TEST(ZipInterop, PureOperationsGiveTheStoredVerifierCodeAndBytes) {
  const auto original = Fixture("small.txt");
  const std::string password = "SECRET";
  const TAesPassword pw{reinterpret_cast<const uint8_t*>(password.data()), static_cast<uint32_t>(password.size())};
  for (const char* file : {"winzip_aes256_stored.zip", "winzip_aes128_stored.zip"}) {
    SCOPED_TRACE(file);
    const auto zip = Fixture(file);
    ASSERT_FALSE(zip.empty());
    const AesMember m = ParseFirstMember(zip);
    const int32_t mode = m.strength;
    const uint8_t* salt = zip.data() + m.dataOffset;
    const uint8_t* stored = salt + FCryptSaltLength(mode);
    std::vector<uint8_t> body(stored + 2, zip.data() + m.dataOffset + m.compressedSize - kFCryptMacLength);
    const uint8_t* code = zip.data() + m.dataOffset + m.compressedSize - kFCryptMacLength;
    ASSERT_EQ(body.size(), original.size());
    std::vector<uint8_t> material(FCryptMaterialLength(mode));
    uint8_t* out = material.data();
    AesDeriveMaterials(pw, mode, &salt, 1, &out);
    TFCryptContext ctx{};
    uint8_t verifier[2];
    FCryptInitFromMaterial(mode, material.data(), verifier, ctx);
    EXPECT_EQ(test::ToHex(verifier, 2), test::ToHex(stored, 2));
    FCryptDecrypt(body.data(), static_cast<uint32_t>(body.size()), ctx);
    EXPECT_EQ(test::ToHex(body), test::ToHex(original));
    EXPECT_TRUE(AesCodeMatches(ctx, code));
    // the other mode's salt length and keys: another verifier (for these two fixtures)
    const int32_t other = mode == 3 ? 1 : 3;
    std::vector<uint8_t> otherMaterial(FCryptMaterialLength(other));
    out = otherMaterial.data();
    AesDeriveMaterials(pw, other, &salt, 1, &out);
    EXPECT_NE(test::ToHex(otherMaterial.data() + otherMaterial.size() - 2, 2), test::ToHex(stored, 2));
  }
}

// One stored member in the WinZip AES layout (method 99, extra field 0x9901, AE-2 so CRC 0, inner
// method 0) around an encrypted stream, with its central directory.
std::vector<uint8_t> WrapInZip(const std::vector<uint8_t>& encrypted, uint32_t plainSize, int32_t strength) {
  const std::string name = "member.txt";
  auto header = [&](bool central) {
    std::vector<uint8_t> h;
    Put32(h, central ? 0x02014B50u : 0x04034B50u);
    if (central) Put16(h, 51);  // made by
    Put16(h, 51);               // needed: 5.1, AES
    Put16(h, 1);                // encrypted
    Put16(h, 99);               // AES
    Put16(h, 0);                // time
    Put16(h, 0x21);             // date 1980-01-01
    Put32(h, 0);                // CRC: AE-2 leaves it out
    Put32(h, static_cast<uint32_t>(encrypted.size()));
    Put32(h, plainSize);
    Put16(h, static_cast<uint32_t>(name.size()));
    Put16(h, 11);
    if (central) {
      Put16(h, 0);  // comment
      Put16(h, 0);  // disk
      Put16(h, 0);  // internal attributes
      Put32(h, 0);  // external attributes
      Put32(h, 0);  // local header offset
    }
    h.insert(h.end(), name.begin(), name.end());
    Put16(h, 0x9901);
    Put16(h, 7);
    Put16(h, 2);  // AE-2
    h.push_back('A');
    h.push_back('E');
    h.push_back(static_cast<uint8_t>(strength));
    Put16(h, 0);  // stored
    return h;
  };
  std::vector<uint8_t> zip = header(false);
  zip.insert(zip.end(), encrypted.begin(), encrypted.end());
  const uint32_t centralOffset = static_cast<uint32_t>(zip.size());
  const auto central = header(true);
  zip.insert(zip.end(), central.begin(), central.end());
  Put32(zip, 0x06054B50u);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, static_cast<uint32_t>(central.size()));
  Put32(zip, centralOffset);
  Put16(zip, 0);
  return zip;
}

bool Have7zz() {
#ifdef _WIN32
  return false;
#else
  return std::system("command -v 7zz >/dev/null 2>&1") == 0;
#endif
}

int RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(ZipInterop, MembersEncryptedHerePass7ZipTest) {
  if (!Have7zz()) GTEST_SKIP() << "7zz is not on PATH (or this is the Windows build): cannot run the independent check";
  test::TempDir tmp;
  const auto plain = test::Pattern(5000, 42);
  for (int32_t strength = 1; strength <= 3; ++strength) {
    SCOPED_TRACE(strength);
    TEncryption enc("PASS", strength, 1000);
    TMemoryStream src;
    src.Write(plain.data(), static_cast<int32_t>(plain.size()));
    src.SetPosition(0);
    TMemoryStream dst;
    ASSERT_TRUE(enc.EncryptStream(src, dst, false));
    const std::vector<uint8_t> encrypted(dst.Memory(), dst.Memory() + dst.Size());
    const auto zip = WrapInZip(encrypted, static_cast<uint32_t>(plain.size()), strength);

    const std::string base = "m" + std::to_string(strength);
    const auto good = tmp.fs(base + ".zip");
    test::WriteFile(good, zip);
    EXPECT_EQ(RunQuiet("7zz t -pPASS '" + good.string() + "'"), 0);
    EXPECT_NE(RunQuiet("7zz t -pWRONG '" + good.string() + "'"), 0);
    const auto outDir = tmp.fs(base + "_out");
    ASSERT_EQ(RunQuiet("7zz x -pPASS -o'" + outDir.string() + "' '" + good.string() + "'"), 0);
    EXPECT_EQ(test::ToHex(test::ReadFile(outDir / "member.txt")), test::ToHex(plain));

    // The check above means something only if 7-Zip does look at the code: a damaged byte fails.
    auto damaged = zip;
    damaged[30 + 10 + 11 + enc.GetHeaderSize() + 100] ^= 0x01;
    const auto bad = tmp.fs(base + "_bad.zip");
    test::WriteFile(bad, damaged);
    EXPECT_NE(RunQuiet("7zz t -pPASS '" + bad.string() + "'"), 0);
  }
}

}  // namespace
}  // namespace kv
