/*
 * Exercises TZip on small real files in a temporary directory, through a subclass that makes its
 * protected members public. The files hold plain text instead of zip records, which is enough
 * because the constructor opens the archive without reading a directory. Encrypted names are made
 * by a second TEncryption object and handed to the tested one as finished blobs. The copy tests
 * run the real worker thread; CopyStream waits for it, so results and stream positions can be
 * checked once the call returns.
 */
#include <gtest/gtest.h>

#include "archive/zip_base.h"
#include "fs/paths.h"
#include "platform/exceptions.h"
#include "testsupport/temp_dir.h"
#include "zipformat/probe.h"

namespace kv {
namespace {

using namespace kv::test;

// Opens the protected parts for the tests.
class TestZip : public TZip {
 public:
  using TZip::TZip;
  using TZip::CopyStream;
  using TZip::DecryptName;
  using TZip::SetZipTempDir;
  int32_t BufferSize() const { return FBufferSize; }
  bool Encrypt() const { return FEncrypt; }
  TEncryption* Encryption() const { return FEncryption.get(); }
  const TPKExtraEncField& ExtraTemplate() const { return PkExtraCrypt; }
  const String& TempDir() const { return fZipTmpDir; }
};

class ZipBaseTest : public FileSystemTest {
 protected:
  // Writes the file before returning its path, so the call can stand directly in a constructor's
  // argument list.
  String Make(const std::string& name, const std::string& content) {
    WriteFile(tmp.fs(name), content);
    return tmp.file(name);
  }
  static std::string ReadAll(TStream& s) {
    std::string out(static_cast<size_t>(s.Size() - s.Position()), '\0');
    s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
  }
};

TEST_F(ZipBaseTest, ConstructionDefaults) {
  const String zip = Make("a.zip", "data");
  struct Case {
    int32_t bufSize, expected;
  };
  for (const Case c : {Case{0, 524288}, Case{-1, 524288}, Case{4096, 4096}}) {
    SCOPED_TRACE(c.bufSize);
    TestZip z(zip, "", 3, c.bufSize, fmOpenRead);
    EXPECT_EQ(z.BufferSize(), c.expected);
  }
  TestZip z(zip, "", 3, 0, fmOpenRead);
  EXPECT_FALSE(z.Encrypt());
  EXPECT_EQ(z.Encryption(), nullptr);
  EXPECT_TRUE(z.IsEmpty());
  EXPECT_EQ(z.NumberOfSegments(), 1);
  EXPECT_FALSE(z.ErrorFlag());
  EXPECT_FALSE(z.IsTemp());
  EXPECT_EQ(z.ThreadPriority(), TThreadPriority::tpNormal);
  EXPECT_EQ(z.TempDir(), GetTempDir());
  // Without a password InitEncryption leaves PkExtraCrypt alone, so these are the record's own
  // initial values.
  EXPECT_EQ(z.ExtraTemplate().Tag, 0x9901);
  EXPECT_EQ(z.ExtraTemplate().Version, 2);
  EXPECT_EQ(z.ExtraTemplate().Mode, 1);
  EXPECT_EQ(z.ExtraTemplate().Method, 8);
}

TEST_F(ZipBaseTest, MissingArchiveRaisesThePlatformOpenError) {
  // FStream is opened in the initializer list, before InitEncryption runs. TZip lets EFOpenError
  // through; turning it into an EZipError is left to TZipRead.
  EXPECT_THROW(TestZip(tmp.file("missing.zip"), "pw", 3, 0, fmOpenRead), EFOpenError);
}

TEST_F(ZipBaseTest, EncryptionFollowsThePassword) {
  TestZip z(Make("a.zip", "x"), "secret", 0, 0, fmOpenRead);
  ASSERT_TRUE(z.Encrypt());
  ASSERT_NE(z.Encryption(), nullptr);
  EXPECT_EQ(z.Encryption()->KeyMode(), 1);  // mode 0 picks by password length
  EXPECT_EQ(z.ExtraTemplate().Mode, 1);
  // The old object is dropped and a new one built; the template's Mode is copied from the new
  // object's KeyMode.
  z.InitEncryption("other", 3);
  EXPECT_EQ(z.Encryption()->KeyMode(), 3);
  EXPECT_EQ(z.ExtraTemplate().Mode, 3);
  z.InitEncryption("", 3);
  EXPECT_FALSE(z.Encrypt());
  EXPECT_EQ(z.Encryption(), nullptr);
}

TEST_F(ZipBaseTest, ProgressHandlerReachesTheEncryptionObject) {
  TestZip z(Make("a.zip", "x"), "secret", 3, 0, fmOpenRead);
  int calls = 0;
  z.SetOnProgress([&](TFileAction, int64_t, bool) { ++calls; });
  ASSERT_TRUE(z.Encryption()->OnProgress());
  // Calling the encryption object's handler directly shows that it is the one set on z, without
  // running a decryption.
  z.Encryption()->OnProgress()(TFileAction::acDecrypt, 0, false);
  EXPECT_EQ(calls, 1);
  TestZip plain(Make("b.zip", "x"), "", 3, 0, fmOpenRead);
  plain.SetOnProgress([&](TFileAction, int64_t, bool) {});  // no encryption object to forward to
  EXPECT_TRUE(plain.OnProgress());
}

TEST_F(ZipBaseTest, TempDirFallsBackToTheSystemOne) {
  TestZip z(Make("a.zip", "x"), "", 3, 0, fmOpenRead);
  std::filesystem::create_directory(tmp.fs("work"));
  z.SetZipTempDir(tmp.file("work"));
  EXPECT_EQ(z.TempDir(), tmp.file("work") + PathDelim);
  // A path that already ends in the delimiter must not get a second one.
  z.SetZipTempDir(tmp.file("work") + PathDelim);
  EXPECT_EQ(z.TempDir(), tmp.file("work") + PathDelim);
  // A missing directory selects the system's one; the earlier "work" setting is not kept.
  z.SetZipTempDir(tmp.file("missing"));
  EXPECT_EQ(z.TempDir(), GetTempDir());
  z.SetZipTempDir(u"");
  EXPECT_EQ(z.TempDir(), GetTempDir());
}

TEST_F(ZipBaseTest, DecryptName) {
  TestZip z(Make("a.zip", "x"), "secret", 3, 0, fmOpenRead);
  // Builds a blob in key mode 3, as z uses, under a password of the caller's choice. The check
  // inside is EXPECT because ASSERT cannot be used in a lambda that returns a value.
  auto blob = [&](const std::string& plain, const RawByteString& password) {
    TEncryption enc(password, 3, 4096);
    TMemoryStream src, dst;
    src.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    src.SetPosition(0);
    EXPECT_TRUE(enc.EncryptStream(src, dst, false));
    return TByteBuffer(dst.Data());
  };
  // The length 9 in little-endian order, the nine bytes of dir/a.txt, then a tail that must not
  // reach the name. The explicit size 2 keeps the zero byte in the string.
  const std::string good = std::string("\x09\x00", 2) + "dir/a.txt" + "ignored tail";
  struct Case {
    const char* name;
    TByteBuffer blob;
    RawByteString nameIn;
    bool ok;
    RawByteString nameOut;
  };
  TByteBuffer flipped = blob(good, "secret");
  // In key mode 3 the salt takes 16 bytes and the verifier 2, so byte 20 lies in the encrypted
  // data: the password check passes and the authentication code catches the change.
  flipped[20] ^= 1;
  // nameIn shows whether a failure leaves the name untouched. The length FF 00 claims 255 bytes
  // where three follow, which still succeeds with those three.
  const Case cases[] = {
      {"decrypted", blob(good, "secret"), "00000001", true, "dir/a.txt"},
      {"empty name is not decrypted", blob(good, "secret"), "", false, ""},
      {"wrong password", blob(good, "other"), "00000001", false, "00000001"},
      {"damaged blob", flipped, "00000001", false, "00000001"},
      {"length past the plaintext is cut short", blob(std::string("\xFF\x00", 2) + "abc", "secret"), "x", true, "abc"},
      {"plaintext without length", blob("", "secret"), "x", true, ""},
      {"truncated blob", TByteBuffer(12, 0), "x", false, "x"},
  };
  // One z serves every case, so the successes after the failed blobs also show that a failure does
  // not spoil later decryptions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawByteString name = c.nameIn;
    EXPECT_EQ(z.DecryptName(c.blob, name), c.ok);
    EXPECT_EQ(name, c.nameOut);
  }
}

TEST_F(ZipBaseTest, CopyStreamRunsTheWorkerAndReportsItsResult) {
  // The buffer size sets the copy's block size: 10000 bytes go as 4096, 4096 and 1808, hence the
  // running totals expected below.
  TestZip z(Make("a.zip", "x"), "", 3, 4096, fmOpenRead);
  std::vector<int64_t> counts;
  std::vector<bool> limits;
  z.SetOnProgress([&](TFileAction a, int64_t c, bool sl) {
    EXPECT_EQ(a, TFileAction::acCopy);
    counts.push_back(c);
    limits.push_back(sl);
  });
  TMemoryStream src, dst;
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  src.WriteBuffer(data.data(), 10000);
  src.SetPosition(0);
  // A leftover text shows that CopyStream overwrites the message on success too.
  String msg = u"stale";
  EXPECT_EQ(z.CopyStream(src, dst, msg, true, 10000), 0);
  EXPECT_EQ(msg, u"");
  EXPECT_EQ(dst.Data(), data);
  EXPECT_EQ(counts, (std::vector<int64_t>{4096, 8192, 10000}));
  EXPECT_EQ(limits, (std::vector<bool>{true, true, true}));

  // The source was left at its end and copying starts at the current position, so it is rewound
  // before each run.
  src.SetPosition(0);
  TMemoryStream dst2;
  EXPECT_EQ(z.CopyStream(src, dst2, msg, false, 20000), 4);  // the low byte of 0x1004
  EXPECT_EQ(msg, u"") << "a source that ends early is no failure of a system call";

  // An exception from the handler does not reach the caller: it ends the copy with a nonzero code,
  // and its text becomes the message.
  z.SetOnProgress([](TFileAction, int64_t, bool) { throw Exception(u"cancelled by handler"); });
  src.SetPosition(0);
  TMemoryStream dst3;
  EXPECT_NE(z.CopyStream(src, dst3, msg, false, 10000), 0);
  EXPECT_EQ(msg, u"cancelled by handler");
}

TEST_F(ZipBaseTest, CopyToZipCopiesBetweenArchiveStreams) {
  // With a buffer of 4, the five bytes copied below need more than one block.
  TestZip from(Make("a.zip", "0123456789"), "", 3, 4, fmOpenRead);
  {
    TestZip to(Make("b.zip", "abcdefghij"), "", 3, 4, fmOpenReadWrite);
    from.SetFilePosition(2);
    to.SetFilePosition(1);
    from.CopyToZip(to, 5);
    // Both positions advance by the five bytes copied, from 2 to 7 and from 1 to 6.
    EXPECT_EQ(from.FilePosition(), 7);
    EXPECT_EQ(to.FilePosition(), 6);
  }
  // Read only after the inner scope has closed the target. Bytes 1 to 5 were overwritten in place
  // with 23456; the rest is unchanged.
  EXPECT_EQ(ReadFile(tmp.fs("b.zip")), Bytes("a23456ghij"));
}

}  // namespace
}  // namespace kv
