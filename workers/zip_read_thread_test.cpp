// The member extraction worker: stored, deflated and AES members (every key mode, AE-1 and AE-2),
// CRC and authentication failures, temporary storage, the constructor forms, progress order,
// cancelling and failures that must still end the run.
#include "workers/zip_read_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "fs/file_attrs.h"
#include "inflate/zstream.h"
#include "platform/exceptions.h"
#include "testsupport/temp_dir.h"
#include "testsupport/zip_bytes.h"
#include "workers/member_fixtures.h"

namespace kv {
namespace {

using namespace test;
namespace fsys = std::filesystem;

constexpr TThreadPriority kNormal = TThreadPriority::tpNormal;

// Runs form 3 (destination stream) over `stored` placed between other bytes of an archive.
struct ReadRun {
  // Both streams come before the worker and so outlive it, as the worker keeps pointers to them.
  TMemoryStream source;
  TMemoryStream dest;
  TThreadPtr<TZipReadThread> worker;
  int64_t memberStart = 0;
  // Where the source must stand after a complete read: 40 bytes of noise plus the stored size, so
  // 1040 for a member of 1000 bytes.
  int64_t memberEnd = 0;
};

// Builds the archive, runs one worker over the member and returns when the run is over. The noise
// on both sides makes a wrong start or a read past the end visible, in the output or in the
// source's position.
std::unique_ptr<ReadRun> Extract(const ByteVec& stored, const TZipFileInfo& info, TEncryption* enc,
                                 TFileProgressEvent handler = nullptr, const String& tempDir = u"",
                                 int32_t bufSize = kBlock, bool onePass = false) {
  auto run = std::make_unique<ReadRun>();
  ByteVec archive = Noise(40, 5);
  run->memberStart = static_cast<int64_t>(archive.size());
  archive.insert(archive.end(), stored.begin(), stored.end());
  run->memberEnd = static_cast<int64_t>(archive.size());
  const ByteVec next = Noise(300, 6);
  archive.insert(archive.end(), next.begin(), next.end());
  Load(run->source, archive, run->memberStart);
  // Created suspended: the temporary folder and the one-pass choice have to be in place before
  // Start.
  run->worker = MakeThread<TZipReadThread>(run->source, &run->dest, enc, info, true, true, bufSize, kNormal,
                                           std::move(handler));
  if (!tempDir.empty()) run->worker->SetTempDir(tempDir);
  run->worker->SetOnePass(onePass);
  run->worker->Start();
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function returns one.
  EXPECT_TRUE(WaitDone(*run->worker));
  return run;
}

TEST(ZipReadThread, UnencryptedMembers) {
  struct Case {
    const char* name;
    ByteVec data;
    bool deflated;
  } cases[] = {
      {"empty stored", {}, false},
      {"empty deflated", {}, true},
      {"stored, several blocks", Noise(3 * kBlock + 5), false},
      {"deflated", Pattern(200000), true},
      {"deflated, exact multiple of the block size", Pattern(4 * kBlock), true},
      {"deflated, incompressible", Noise(150000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty stored member has no stored bytes at all, while an empty deflated one still carries
    // a final block that has to be read past.
    const ByteVec stored = c.deflated ? RawDeflate(c.data) : c.data;
    const TZipFileInfo info = c.deflated ? DeflatedInfo(c.data, stored) : StoredInfo(c.data);
    auto run = Extract(stored, info, nullptr);
    EXPECT_EQ(run->worker->ErrorCode(), 0);
    EXPECT_EQ(run->worker->SysErrorMsg(), u"");
    EXPECT_EQ(Contents(run->dest), c.data);
    // Crc() gives the CRC-32 of the output, not of the stored bytes, so both methods are held to
    // c.data.
    EXPECT_EQ(run->worker->Crc(), Crc(c.data));
    // the source stands just behind the member's stored data
    EXPECT_EQ(run->source.Position(), run->memberEnd);
  }
}

// The member's key mode is the one its header gives (Info.KeyMode), whatever the decryptor's own
// mode, which the run leaves as it was; in one pass and through temporary storage alike.
TEST(ZipReadThread, AesMembersInEveryKeyMode) {
  const ByteVec data = Pattern(300000, 3);
  const ByteVec packed = RawDeflate(data);
  for (int32_t mode : {1, 2, 3}) {
    for (bool ae1 : {true, false}) {
      for (bool onePass : {false, true}) {
        SCOPED_TRACE(testing::Message() << "key mode " << mode << (ae1 ? " AE-1" : " AE-2")
                                        << (onePass ? " one pass" : ""));
        TEncryption writer(kPassword, mode, kBlock);
        const ByteVec stored = Encrypt(writer, packed);
        // Gives 2 for 1, 3 for 2 and 1 for 3, so the decryptor's own mode differs from the
        // member's in each run.
        const int32_t otherMode = mode % 3 + 1;
        TEncryption reader(kPassword, otherMode, kBlock);
        // AE-2 stores no CRC; an encrypted member is accepted whatever its stored CRC is.
        auto run = Extract(stored, AesInfo(stored, ae1 ? Crc(data) : 0, mode, data.size()), &reader, nullptr, u"",
                           kBlock, onePass);
        EXPECT_EQ(run->worker->ErrorCode(), 0);
        EXPECT_EQ(Contents(run->dest), data);
        EXPECT_EQ(run->worker->Crc(), Crc(data));
        EXPECT_EQ(run->source.Position(), run->memberEnd);
        EXPECT_EQ(reader.KeyMode(), otherMode);
      }
    }
  }
}

TEST(ZipReadThread, StoredCrcMismatchIsWrittenInFullThenReported) {
  const ByteVec data = Noise(3 * kBlock);
  TZipFileInfo info = StoredInfo(data);
  // The data stay intact and only the declared CRC-32 is wrong. It can be compared only after the
  // last byte, when the whole output is already in dest.
  info.Crc ^= 1;
  auto run = Extract(data, info, nullptr);
  EXPECT_EQ(run->worker->ErrorCode(), 0x4104);
  EXPECT_EQ(run->worker->SysErrorMsg(), u"");
  EXPECT_EQ(Contents(run->dest), data);
}

TEST(ZipReadThread, DeflatedDataErrors) {
  const ByteVec data = Pattern(100000);
  ByteVec packed = RawDeflate(data);
  {
    SCOPED_TRACE("damaged deflate data");
    const ByteVec bad = {0x07, 0x01, 0x02, 0x03};
    auto run = Extract(bad, DeflatedInfo(data, bad), nullptr);
    EXPECT_EQ(run->worker->ErrorCode(), 0x4104);
    // 0x104 covers both the inflater's failure and a CRC mismatch; the message is what tells them
    // apart, as the mismatch leaves none.
    EXPECT_EQ(run->worker->SysErrorMsg(), u"data error");
  }
  {
    SCOPED_TRACE("data cut short: found by the CRC");
    // The declared stored size is that of the shortened data, so the input ends where the header
    // says and only the output is too short.
    const ByteVec cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    auto run = Extract(cut, DeflatedInfo(data, cut), nullptr);
    EXPECT_EQ(run->worker->ErrorCode(), 0x4104);
  }
}

// Into a destination that counts only once released, an encrypted member is decrypted, inflated
// and written in one pass, without temporary storage. The whole member is authenticated all the
// same, and a failed authentication decides the result whatever the data did before.
// In one pass and through temporary storage alike; failures that share the code 0x10B keep
// their event and its cause in the result (ErrorCode is derived from them).
TEST(ZipReadThread, OnePassDecryptsInflatesAndAuthenticates) {
  const ByteVec data = Pattern(300000, 4);
  const ByteVec packed = RawDeflate(data);
  TEncryption writer(kPassword, 3, kBlock);
  const ByteVec stored = Encrypt(writer, packed);
  ByteVec flipped = stored;
  flipped[stored.size() / 2] ^= 0x10;
  const ByteVec garbage = Encrypt(writer, Noise(5000, 9));  // authentic, but no deflate data
  const ByteVec storedPlain = Encrypt(writer, data);        // stored before encryption
  const ByteVec tooShort(stored.begin(), stored.begin() + 5);  // not even the salt
  using E = TZipEvent;
  using C = TZipCause;
  struct Case {
    const char* name;
    const ByteVec& bytes;
    int64_t usize;
    int32_t aesMethod;
    RawByteString password;
    int32_t code;
    bool sysMessage;
    TZipEvent event;
    TZipCause cause;
  } cases[] = {
      {"deflated", stored, static_cast<int64_t>(data.size()), 8, kPassword, 0, false, E::zeNone, C::zcUnknown},
      {"stored before encryption", storedPlain, static_cast<int64_t>(data.size()), 0, kPassword, 0, false, E::zeNone,
       C::zcUnknown},
      {"wrong password", stored, static_cast<int64_t>(data.size()), 8, "wrong horse", 0x410B, false,
       E::zeNotAuthentic, C::zcWrongPassword},
      {"damaged ciphertext: the code decides, not the inflater", flipped, static_cast<int64_t>(data.size()), 8,
       kPassword, 0x410B, false, E::zeNotAuthentic, C::zcNotAuthentic},
      {"authentic data that do not inflate", garbage, 100000, 8, kPassword, 0x4104, true, E::zeDataDamaged,
       C::zcUnknown},
      {"more output than declared", stored, 1000, 8, kPassword, 0x410B, false, E::zeBeyondDeclaredSize, C::zcUnknown},
      {"stored output more than declared", storedPlain, 1000, 0, kPassword, 0x410B, false, E::zeBeyondDeclaredSize,
       C::zcUnknown},
      {"5 stored bytes: too short for the header", tooShort, static_cast<int64_t>(data.size()), 8, kPassword, 0x410B,
       false, E::zeNotAuthentic, C::zcStoredTooShort},
  };
  for (const Case& c : cases) {
    for (bool onePass : {true, false}) {
      for (int32_t block : {kBlock, 4096}) {
        SCOPED_TRACE(testing::Message() << c.name << ", block " << block << (onePass ? ", one pass" : ", staged"));
        TempDir tmp;
        TEncryption reader(c.password, 3, kBlock);
        TZipFileInfo info = AesInfo(c.bytes, 0, 3, static_cast<size_t>(c.usize));
        info.AesMethod = c.aesMethod;
        auto run = Extract(c.bytes, info, &reader, nullptr, tmp.str(), block, onePass);
        EXPECT_EQ(run->worker->ErrorCode(), c.code);
        EXPECT_EQ(run->worker->Event(), c.event);
        EXPECT_EQ(run->worker->Cause(), c.cause);
        EXPECT_EQ(run->worker->SysErrorMsg().empty(), !c.sysMessage);
        if (c.code == 0) {
          EXPECT_EQ(Contents(run->dest), data);
          EXPECT_EQ(run->worker->Crc(), Crc(data));
          // behind the authentication code, as after the stored bytes of any member
          EXPECT_EQ(run->source.Position(), run->memberEnd);
        }
        EXPECT_TRUE(DirEntries(tmp.path()).empty()) << "no temporary storage left (none in one pass)";
      }
    }
  }
}

TEST(ZipReadThread, FailedDecryptionLeavesTheDestinationEmpty) {
  const ByteVec data = Pattern(40000);
  const ByteVec small = RawDeflate(data);
  ByteVec largePlain;
  // Small fits in memory; large is 5000 bytes over 1 MiB, so its decrypted data go through
  // encrypt.tmp. Both kinds of storage have to keep bad data from dest.
  const ByteVec large = StoredDeflateOfSize(0x100000 + 5000, largePlain);
  for (const ByteVec* packed : {&small, &large}) {
    TEncryption writer(kPassword, 3, kBlock);
    const ByteVec stored = Encrypt(writer, *packed);
    ByteVec cipherFlipped = stored;
    // Key mode 3 puts 16 bytes of salt and 2 of password check in front, so byte 40 lies in the
    // encrypted data.
    cipherFlipped[40] ^= 0x01;
    ByteVec codeFlipped = stored;
    // The last byte belongs to the authentication code: the data decrypt correctly and are still
    // refused.
    codeFlipped.back() ^= 0x80;
    struct Case {
      const char* name;
      const ByteVec& bytes;
      RawByteString password;
    } cases[] = {
        {"wrong password", stored, "wrong horse"},
        {"damaged ciphertext", cipherFlipped, kPassword},
        {"damaged authentication code", codeFlipped, kPassword},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << stored.size() << " stored bytes");
      TempDir tmp;
      TEncryption reader(c.password, 3, kBlock);
      auto run = Extract(c.bytes, AesInfo(c.bytes, 0, 3, packed == &small ? data.size() : largePlain.size()), &reader, nullptr, tmp.str());
      EXPECT_EQ(run->worker->ErrorCode(), 0x410B);
      EXPECT_EQ(run->worker->SysErrorMsg(), u"");
      // Without one pass, decryption ends in temporary storage and dest is reached only after the
      // code has matched, so not one byte may be here.
      EXPECT_EQ(run->dest.Size(), 0);
      EXPECT_TRUE(DirEntries(tmp.path()).empty());
    }
  }
}

// Authentic data whose deflate stream stops before its end are no whole member, whichever inflater
// runs and however much output came: cut at 20 bytes, zlib gives all the 4,130 bytes the member
// declares and ISA-L one fewer; at 21 bytes both give every byte, but the final block's end is
// missing.
TEST(ZipReadThread, AuthenticDeflateDataCutShortAreRefusedByEveryInflater) {
  const ByteVec whole = {0xec, 0xc1, 0x31, 0x01, 0x00, 0x00, 0x00, 0xc2, 0x20, 0xfb, 0xa7,
                         0x5e, 0x0a, 0x3f, 0x60, 0x00, 0x00, 0x00, 0x00, 0x3b, 0x68, 0x00};
  struct Case {
    size_t cut;
    size_t usize;
    int32_t code;
  } cases[] = {{20, 4130, 0x4104}, {21, 4213, 0x4104}, {22, 4213, 0}};
  const TInflateBackEnd saved = InflateBackEnd();
  for (TInflateBackEnd backEnd : {TInflateBackEnd::ibZlib, TInflateBackEnd::ibIsal}) {
    if (!InflateBackEndAvailable(backEnd)) continue;
    SetInflateBackEndForTesting(backEnd);
    for (const Case& c : cases) {
      for (bool ae1 : {true, false}) {
        for (bool onePass : {true, false}) {
          SCOPED_TRACE(testing::Message() << (backEnd == TInflateBackEnd::ibZlib ? "zlib" : "ISA-L") << ", "
                                          << c.cut << " bytes" << (ae1 ? ", AE-1" : ", AE-2")
                                          << (onePass ? ", one pass" : ""));
          TEncryption writer(kPassword, 3, kBlock);
          const ByteVec stored = Encrypt(writer, ByteVec(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut)));
          TZipFileInfo info = AesInfo(stored, ae1 ? Crc(ByteVec(c.usize, 0)) : 0, 3, c.usize);
          info.AesVersion = ae1 ? 1 : 2;
          TempDir tmp;
          TEncryption reader(kPassword, 3, kBlock);
          auto run = Extract(stored, info, &reader, nullptr, tmp.str(), kBlock, onePass);
          EXPECT_EQ(run->worker->ErrorCode(), c.code);
          if (c.code == 0) {
            EXPECT_EQ(Contents(run->dest), ByteVec(c.usize, 0));
          }
          EXPECT_TRUE(DirEntries(tmp.path()).empty());
        }
      }
    }
  }
  SetInflateBackEndForTesting(saved);
}

TEST(ZipReadThread, EncryptedMemberWithoutDecryptor) {
  TEncryption writer(kPassword, 1, kBlock);
  const ByteVec stored = Encrypt(writer, RawDeflate(Pattern(100)));
  auto run = Extract(stored, AesInfo(stored, 0, 1, 100), nullptr);
  // The missing decryptor is noticed before any announcement or read, with the code a wrong
  // password also gives.
  EXPECT_EQ(run->worker->ErrorCode(), 0x410B);
  EXPECT_EQ(run->source.Position(), run->memberStart);  // nothing read
}

TEST(ZipReadThread, EncryptedDataGoToATemporaryFileAboveOneMiB) {
  struct Case {
    const char* name;
    size_t storedSize;
    bool throughFile;
  } cases[] = {
      {"exactly 1 MiB: memory", 0x100000, false},
      {"1 MiB + 1: encrypt.tmp", 0x100001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEncryption writer(kPassword, 2, kBlock);
    ByteVec plain;
    // The stream is made shorter by what encryption adds, so the stored size lands exactly on the
    // limit. Key mode 2 adds 12 bytes of salt, 2 of password check and 10 of authentication code:
    // 1048576 - 24 = 1048552.
    const ByteVec packed = StoredDeflateOfSize(c.storedSize - writer.GetHeaderSize() - writer.GetTrailerSize(), plain);
    const ByteVec stored = Encrypt(writer, packed);
    ASSERT_EQ(stored.size(), c.storedSize);

    TempDir tmp;
    std::vector<std::string> seenDuringInflate;
    bool sawAnnouncement = false;
    TFileProgressEvent handler = [&](TFileAction action, int64_t count, bool) {
      // the inflate step is announced while the decrypted data are still held
      if (action == TFileAction::acUnCompress && count < 0 && IsMainThread()) {
        // The captured variables are changed on the main thread only; reports from the decryptor
        // arrive on the worker's thread.
        sawAnnouncement = true;
        seenDuringInflate = FilesInUse(tmp.path());
      }
    };
    TEncryption reader(kPassword, 2, kBlock);
    auto run = Extract(stored, AesInfo(stored, 0, 2, plain.size()), &reader, handler, tmp.str());
    EXPECT_EQ(run->worker->ErrorCode(), 0);
    EXPECT_EQ(Contents(run->dest), plain);
    ASSERT_TRUE(sawAnnouncement);
    if (c.throughFile) {
      ASSERT_EQ(seenDuringInflate.size(), 1u);
      EXPECT_EQ(seenDuringInflate[0].rfind("encrypt.tmp", 0), 0u) << seenDuringInflate[0];
    } else {
      EXPECT_TRUE(seenDuringInflate.empty());
    }
    EXPECT_TRUE(DirEntries(tmp.path()).empty());
  }
}

TEST(ZipReadThread, TemporaryFileThatCannotBeCreatedStillEndsTheRun) {
  TEncryption writer(kPassword, 1, kBlock);
  ByteVec plain;
  // More than 1 MiB, so that decryption has to create a file and cannot stay in memory.
  const ByteVec stored = Encrypt(writer, StoredDeflateOfSize(0x100000 + 100, plain));
  TEncryption reader(kPassword, 1, kBlock);
  TMemoryStream source, dest;
  Load(source, stored);
  fsys::path gone;
  {
    TempDir tmp;
    gone = tmp.path();
    auto w = MakeThread<TZipReadThread>(source, &dest, &reader, AesInfo(stored, 0, 1, plain.size()), true, true, kBlock, kNormal,
                                        nullptr);
    w->SetTempDir(tmp.str());
    // The folder goes after the worker is set up and before it starts, so creating encrypt.tmp
    // fails inside the run. The run must still reach Done, with an error whose message names the
    // file.
    fsys::remove_all(tmp.path());
    w->Start();
    ASSERT_TRUE(WaitDone(*w));
    EXPECT_NE(w->ErrorCode(), 0);
    EXPECT_NE(w->SysErrorMsg().find(u"encrypt.tmp"), String::npos) << StringToUtf8(w->SysErrorMsg());
    EXPECT_EQ(dest.Size(), 0);
  }
}

TEST(ZipReadThread, ReadingTheLocalHeaderItself) {
  const ByteVec data = Pattern(5000);
  const ByteVec packed = RawDeflate(data);
  LocalHeaderSpec header;
  header.method = 8;
  header.crc = Crc(data);
  header.csize = static_cast<uint32_t>(packed.size());
  header.usize = static_cast<uint32_t>(data.size());
  // An extra field makes the header longer than its fixed part; the data are found only if the
  // header's own lengths are followed.
  header.extra = ExtraField(0x7075, ByteVec(9, 1));
  ByteVec member = LocalHeader(header);
  member.insert(member.end(), packed.begin(), packed.end());
  // Foreign bytes behind the member, which the run must leave unread: the source has to stop 20
  // short of the end.
  member.insert(member.end(), 20, 0xEE);
  struct Case {
    const char* name;
    int64_t position;
    int32_t code;
    bool dest;
  } cases[] = {
      {"at the local header", 0, 0, true},
      {"not at a local header", 1, 0x4104, true},
      {"no destination", 0, 0x4112, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream source, dest;
    Load(source, member, c.position);
    // This form brings no TZipFileInfo, so position 1 fails on the header, while a missing
    // destination is reported before the header is looked at.
    auto w = MakeThread<TZipReadThread>(source, c.dest ? &dest : nullptr, false, true, kBlock, kNormal, nullptr);
    ASSERT_TRUE(WaitDone(*w));
    EXPECT_EQ(w->ErrorCode(), c.code);
    EXPECT_EQ(Contents(dest), c.code == 0 ? data : ByteVec());
    if (c.code == 0) {
      EXPECT_EQ(source.Position(), static_cast<int64_t>(member.size() - 20));
    }
  }
}

TEST(ZipReadThread, NoDestinationStream) {
  TMemoryStream source;
  Load(source, Noise(10));
  auto w = MakeThread<TZipReadThread>(source, nullptr, nullptr, StoredInfo(Noise(10)), false, true, kBlock, kNormal,
                                      nullptr);
  ASSERT_TRUE(WaitDone(*w));
  EXPECT_EQ(w->ErrorCode(), 0x4112);
  // The family bits alone: 0x4112 is 0x4000 with code 0x112 in its lower part.
  EXPECT_EQ(w->ErrorType(), 0x4000);
}

TEST(ZipReadThread, DestinationByName) {
  TempDir tmp;
  const ByteVec data = Pattern(70000);
  const ByteVec packed = RawDeflate(data);
  // An existing read-only file is replaced.
  WriteFile(tmp.fs("out.bin"), "old content");
  // Read-only, so the run must reset the attributes before it can create the file anew.
  ASSERT_EQ(FileSetAttr(tmp.file("out.bin"), kFileAttributeArchive | kFileAttributeReadOnly), 0u);
  struct Case {
    const char* name;
    String dest;
    int32_t code;
  } cases[] = {
      {"new file", tmp.file("new.bin"), 0},
      {"existing read-only file", tmp.file("out.bin"), 0},
      {"folder missing", tmp.file("no/such/dir/x.bin"), 0x4101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream source;
    Load(source, packed);
    auto w = MakeThread<TZipReadThread>(source, c.dest, nullptr, DeflatedInfo(data, packed), false, true, kBlock,
                                        kNormal, nullptr);
    ASSERT_TRUE(WaitDone(*w));
    EXPECT_EQ(w->ErrorCode(), c.code);
    if (c.code == 0) {
      w.reset();  // the worker has closed the file before its run ended
      EXPECT_EQ(ReadFile(ToPath(c.dest)), data);
      EXPECT_EQ(FileGetAttr(c.dest) & kFileAttributeReadOnly, 0u);
    } else {
      EXPECT_NE(w->SysErrorMsg(), u"");
    }
  }
}

TEST(ZipReadThread, ProgressOrder) {
  using A = TFileAction;
  struct Expected {
    A action;
    int sign;  // -1 announcement, +1 running count
    bool speedLimit;
    bool onMainThread;
  };
  const ByteVec data = Pattern(3 * kBlock + 100);
  const ByteVec packed = RawDeflate(data);
  TEncryption writer(kPassword, 1, kBlock);
  const ByteVec aes = Encrypt(writer, packed);
  struct Case {
    const char* name;
    const ByteVec& stored;
    TZipFileInfo info;
    std::vector<Expected> expected;  // the last running entry repeats until the next announcement
  } cases[] = {
      {"stored", data, StoredInfo(data), {{A::acUnCompress, -1, false, true}, {A::acCopy, 1, true, true}}},
      {"deflated", packed, DeflatedInfo(data, packed),
       {{A::acUnCompress, -1, false, true}, {A::acUnCompress, 1, true, true}}},
      {"encrypted", aes, AesInfo(aes, 0, 1, data.size()),
       {{A::acDecrypt, -1, false, true},
        {A::acDecrypt, 1, true, false},  // reported by the decryptor on the worker's thread
        {A::acUnCompress, -1, false, true},
        {A::acUnCompress, 1, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressLog log;
    TEncryption reader(kPassword, 1, kBlock);
    auto run = Extract(c.stored, c.info, &reader, log.Handler());
    ASSERT_EQ(run->worker->ErrorCode(), 0);
    const auto events = log.Snapshot();
    size_t step = 0;
    int64_t last = -1;
    for (const auto& e : events) {
      // A count of 0 is taken as a running count, not as an announcement.
      const int sign = e.count < 0 ? -1 : 1;
      // A change of action or sign moves on to the next expected step. In the deflated case the
      // action stays acUnCompress and only the sign turns. At the last step nothing advances, so
      // an unexpected kind of report fails below.
      if (step + 1 < c.expected.size() && (e.action != c.expected[step].action || sign != c.expected[step].sign)) {
        ++step;
        // Each running count starts over, so the decryption's last value must not be held against
        // the inflating that follows.
        last = -1;
      }
      const Expected& x = c.expected[step];
      EXPECT_EQ(e.action, x.action) << "report " << (&e - events.data());
      EXPECT_EQ(sign, x.sign);
      // After temporary storage the inflating carries no speed limit flag; the reading of the
      // archive had it already.
      EXPECT_EQ(e.speedLimit, x.speedLimit);
      EXPECT_EQ(e.onMainThread, x.onMainThread);
      if (sign > 0) {
        EXPECT_GE(e.count, last);
        last = e.count;
      }
    }
    // Reports that stop early would pass the checks above; this one demands that the last step was
    // reached.
    EXPECT_EQ(step + 1, c.expected.size());
    // announcements carry the sizes of what follows, the last count the whole of it
    EXPECT_EQ(events.front().count, -(c.info.Flag & 1 ? c.info.CSize : c.info.USize));
    EXPECT_EQ(events.back().count, static_cast<int64_t>(data.size()));
  }
}

TEST(ZipReadThread, FailingProgressHandlerEndsTheRun) {
  const ByteVec data = Pattern(3 * kBlock);
  const ByteVec packed = RawDeflate(data);
  TEncryption writer(kPassword, 1, kBlock);
  const ByteVec aes = Encrypt(writer, packed);
  struct Case {
    const char* name;
    const ByteVec& stored;
    TZipFileInfo info;
    TFileAction failOn;
    bool onAnnouncement;
    int32_t code;  // 0: any nonzero code
  } cases[] = {
      {"stored, running count", data, StoredInfo(data), TFileAction::acCopy, false, 0x4104},
      {"deflated, running count", packed, DeflatedInfo(data, packed), TFileAction::acUnCompress, false, 0},
      {"announcement", data, StoredInfo(data), TFileAction::acUnCompress, true, 0},
      {"decryption (worker's thread)", aes, AesInfo(aes, 0, 1, data.size()), TFileAction::acDecrypt, false, 0x410B},
      {"inflate after decryption", aes, AesInfo(aes, 0, 1, data.size()), TFileAction::acUnCompress, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEncryption reader(kPassword, 1, kBlock);
    auto run = Extract(c.stored, c.info, &reader, [&](TFileAction action, int64_t count, bool) {
      // Throws at a report of the chosen action and kind. Comparing (count < 0) with
      // onAnnouncement lets one test do for both: acUnCompress is announced with -USize and, when
      // inflating, then counted upward.
      if (action == c.failOn && (count < 0) == c.onAnnouncement) throw std::runtime_error("stop now");
    });
    // An exception in the handler, on either thread, must end the run and not leave the caller
    // waiting.
    ASSERT_TRUE(run->worker->Done());
    if (c.code) {
      EXPECT_EQ(run->worker->ErrorCode(), c.code);
    } else {
      EXPECT_NE(run->worker->ErrorCode(), 0);
      // Where no code is fixed, the handler's own text has to come through.
      EXPECT_EQ(run->worker->SysErrorMsg(), u"stop now");
    }
  }
}

TEST(ZipReadThread, CancelKeepsTheBlocksWrittenSoFar) {
  const ByteVec data = Noise(8 * kBlock);
  TMemoryStream source, dest;
  Load(source, data);
  // The handler needs the worker, which does not exist yet when the handler is made; self is
  // filled in before Start, so no report finds it null.
  TZipReadThread* self = nullptr;
  int reports = 0;
  auto w = MakeThread<TZipReadThread>(source, &dest, nullptr, StoredInfo(data), true, true, kBlock, kNormal,
                                      [&](TFileAction, int64_t count, bool) {
                                        // The announcement is negative and not counted, so the
                                        // cancel falls on the third block's report and five of the
                                        // eight blocks stay unwritten.
                                        if (count > 0 && ++reports == 3) self->CancelThread();
                                      });
  self = w.get();
  w->Start();
  ASSERT_TRUE(WaitDone(*w));
  EXPECT_EQ(w->ErrorCode(), 0x4080);
  EXPECT_EQ(dest.Size(), 3 * kBlock);
}

TEST(ZipReadThread, ResultsArePublishedBeforeDone) {
  const ByteVec data = Noise(1000);
  TZipFileInfo info = StoredInfo(data);
  // A wrong CRC-32 gives the run a result other than 0, so reading it too early would show.
  info.Crc ^= 0xFFFF;
  // Repeated because a result published too late would show up only now and then.
  for (int round = 0; round < 50; ++round) {
    TMemoryStream source, dest;
    Load(source, data);
    auto w = MakeThread<TZipReadThread>(source, &dest, nullptr, info, false, true, 100, kNormal, nullptr);
    while (!w->Done()) std::this_thread::yield();
    ASSERT_EQ(w->ErrorCode(), 0x4104);
    ASSERT_EQ(w->Crc(), Crc(data));
    ASSERT_EQ(dest.Size(), 1000);
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

using namespace test;

// Members written by an independent tool (see crypto/testdata/README.md): AE-2, deflated, and
// stored before encryption, which must be copied, not inflated, once authenticated.
TEST(ZipReadThread, MembersMadeByAnotherTool) {
  const fsys::path dir = SourceDir() / "crypto" / "testdata";
  struct Case {
    const char* file;
    int32_t keyMode;
    int32_t aesMethod;
  } cases[] = {
      {"winzip_aes256_deflated.zip", 3, 8},
      {"winzip_aes256_stored.zip", 3, 0},
      {"winzip_aes128_stored.zip", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ByteVec archive = ReadFile(dir / c.file);
    ASSERT_FALSE(archive.empty());
    TMemoryStream source, dest;
    Load(source, archive);
    TZipFileInfo info;
    // Reading the header here also moves the source to the first stored byte, where a worker that
    // is given a TZipFileInfo has to start.
    ASSERT_TRUE(ReadLocalHeader(source, info));
    ASSERT_EQ(info.KeyMode, c.keyMode);
    // Fixes which branch of DecodeDecrypted the file runs: 0 is copied, 8 inflated.
    ASSERT_EQ(info.AesMethod, c.aesMethod);
    TEncryption reader("SECRET", info.KeyMode, kBlock);
    auto w = MakeThread<TZipReadThread>(source, &dest, &reader, info, false, true, kBlock, TThreadPriority::tpNormal,
                                        nullptr);
    ASSERT_TRUE(WaitDone(*w));
    EXPECT_EQ(w->ErrorCode(), 0);
    EXPECT_EQ(Contents(dest), ReadFile(dir / "small.txt"));
  }
}

}  // namespace
}  // namespace kv
