// The member comparison worker: equal and differing contents and sizes, decoding failures before
// any comparison, "gzip.tmp" above 1 MiB, the reference by name and the reference's release.
#include "workers/zip_compare_thread.h"

#include <gtest/gtest.h>

#include <memory>

#include "testsupport/temp_dir.h"
#include "workers/member_fixtures.h"

namespace kv {
namespace {

using namespace test;

constexpr TThreadPriority kNormal = TThreadPriority::tpNormal;

// The worker is declared after source and so destroyed before it, which matters because the worker
// keeps a pointer to that stream.
struct CompareRun {
  TMemoryStream source;
  TThreadPtr<TZipCompareThread> worker;
  bool refFreed = false;
  // Stays -1 once the reference is freed, because the count lives inside the stream.
  int refReads = -1;
};

// Compares the member `stored` with a reference holding `ref` (form with a reference stream).
std::unique_ptr<CompareRun> Compare(const ByteVec& stored, const TZipFileInfo& info, const ByteVec& ref,
                                    TEncryption* enc = nullptr, TFileProgressEvent handler = nullptr,
                                    const String& tempDir = u"", int32_t bufSize = kBlock) {
  auto run = std::make_unique<CompareRun>();
  Load(run->source, stored);
  auto refStream = std::make_unique<WatchedStream>(&run->refFreed);
  // The reference is left standing at byte 5, so equal contents match only if the comparison does
  // not start from the position it is given.
  Load(*refStream, ref, 5);
  WatchedStream* watched = refStream.get();
  // Created suspended, so that the temporary folder is set before Start; the bare pointer in
  // watched is read afterwards only if refFreed is still false.
  run->worker = MakeThread<TZipCompareThread>(run->source, std::move(refStream), enc, info, true, false, bufSize,
                                              kNormal, std::move(handler));
  if (!tempDir.empty()) run->worker->SetTempDir(tempDir);
  run->worker->Start();
  EXPECT_TRUE(WaitDone(*run->worker));
  if (!run->refFreed) run->refReads = watched->reads;
  return run;
}

TEST(ZipCompareThread, Results) {
  // Three full blocks and one of 10 bytes, hence the 4 block reports expected of a full
  // comparison.
  const ByteVec data = Pattern(3 * kBlock + 10);
  const ByteVec packed = RawDeflate(data);
  ByteVec lastByte = data;
  lastByte.back() ^= 0x20;
  ByteVec firstByte = data;
  firstByte.front() ^= 0x20;
  ByteVec longer = data;
  longer.push_back('x');
  TZipFileInfo badCrc = StoredInfo(data);
  badCrc.Crc ^= 1;
  struct Case {
    const char* name;
    // A temporary bound to this member in the braces below lives as long as the array, which the
    // empty case with its ByteVec() relies on.
    const ByteVec& stored;
    TZipFileInfo info;
    ByteVec ref;
    int32_t code;
    int announcements;  // of the comparison
    // Counts reports until the comparison stops: a difference in the first block ends it after 1,
    // one in the last block after 4, and unequal sizes leave it at 0.
    int blocks;         // compared
  } cases[] = {
      {"equal, stored", data, StoredInfo(data), data, 0, 1, 4},
      {"equal, deflated", packed, DeflatedInfo(data, packed), data, 0, 1, 4},
      {"both empty", ByteVec(), StoredInfo(ByteVec()), ByteVec(), 0, 0, 2},  // the announcement -0 reads as a count
      {"reference one byte longer: nothing read", data, StoredInfo(data), longer, 0x4115, 1, 0},
      {"one byte differs in the last block", packed, DeflatedInfo(data, packed), lastByte, 0x411E, 1, 4},
      {"one byte differs in the first block", data, StoredInfo(data), firstByte, 0x411E, 1, 1},
      {"member's CRC does not match: no comparison", data, badCrc, data, 0x4104, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressLog log;
    auto run = Compare(c.stored, c.info, c.ref, nullptr, log.Handler());
    EXPECT_EQ(run->worker->ErrorCode(), c.code);
    EXPECT_TRUE(run->refFreed) << "the worker releases the reference";
    int verifyReports = 0, verifyAnnouncements = 0;
    for (const auto& e : log.Snapshot()) {
      if (e.action != TFileAction::acVerify) continue;
      // An announcement is a negative count, so the empty member's zero falls among the reports
      // and makes 2 there with none announced.
      ++(e.count < 0 ? verifyAnnouncements : verifyReports);
      EXPECT_FALSE(e.speedLimit);
    }
    EXPECT_EQ(verifyAnnouncements, c.announcements);
    EXPECT_EQ(verifyReports, c.blocks);
  }
}

TEST(ZipCompareThread, EncryptedMember) {
  const ByteVec data = Pattern(50000);
  TEncryption writer(kPassword, 3, kBlock);
  const ByteVec stored = Encrypt(writer, RawDeflate(data));
  ByteVec other = data;
  // One flipped bit keeps the length, so the result must be 0x11E for contents and not 0x115 for
  // sizes.
  other[100] ^= 1;
  struct Case {
    const char* name;
    ByteVec ref;
    RawByteString password;
    int32_t code;
  } cases[] = {
      {"equal", data, kPassword, 0},
      {"differs", other, kPassword, 0x411E},
      {"wrong password", data, "nope", 0x410B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEncryption reader(c.password, 3, kBlock);
    auto run = Compare(stored, AesInfo(stored, 0, 3, data.size()), c.ref, &reader);
    EXPECT_EQ(run->worker->ErrorCode(), c.code);
  }
}

TEST(ZipCompareThread, DecodedDataAboveOneMiBGoThroughATemporaryFile) {
  // One byte above 1 MiB. Noise is stored as it is, so the stored size, which decides between
  // memory and file, is the same 0x100001.
  const ByteVec data = Noise(0x100001);
  TempDir tmp;
  std::vector<std::string> seen;
  auto run = Compare(data, StoredInfo(data), data, nullptr,
                     [&](TFileAction action, int64_t count, bool) {
                       // The comparison's announcement is the moment to look: the member is fully
                       // decoded and its temporary storage still open.
                       if (action == TFileAction::acVerify && count < 0) seen = FilesInUse(tmp.path());
                     },
                     tmp.str());
  EXPECT_EQ(run->worker->ErrorCode(), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("gzip.tmp", 0), 0u) << seen[0];
  EXPECT_TRUE(DirEntries(tmp.path()).empty());
}

TEST(ZipCompareThread, ReferenceByName) {
  TempDir tmp;
  const ByteVec data = Pattern(1000);
  WriteFile(tmp.fs("same.bin"), data);
  // Same length as same.bin but other bytes, so only a comparison of contents can tell them apart.
  WriteFile(tmp.fs("other.bin"), Pattern(1000, 9));
  struct Case {
    const char* name;
    String file;
    int32_t code;
  } cases[] = {
      {"equal file", tmp.file("same.bin"), 0},
      {"different file", tmp.file("other.bin"), 0x411E},
      {"missing file", tmp.file("missing.bin"), 0x410E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream source;
    Load(source, data);
    auto w = MakeThread<TZipCompareThread>(source, c.file, nullptr, StoredInfo(data), false, false, kBlock, kNormal,
                                           nullptr);
    ASSERT_TRUE(WaitDone(*w));
    EXPECT_EQ(w->ErrorCode(), c.code);
  }
}

TEST(ZipCompareThread, NoReferenceAndNoHeader) {
  TMemoryStream source;
  Load(source, Noise(100));
  {
    auto w = MakeThread<TZipCompareThread>(source, std::unique_ptr<TStream>(), false, false, kBlock, kNormal, nullptr);
    ASSERT_TRUE(WaitDone(*w));
    // The source holds no local header either; 0x112 shows that the missing reference is found
    // before the header is read.
    EXPECT_EQ(w->ErrorCode(), 0x4112);
  }
  {
    bool freed = false;
    auto ref = std::make_unique<WatchedStream>(&freed);
    auto w = MakeThread<TZipCompareThread>(source, std::move(ref), false, false, kBlock, kNormal, nullptr);
    ASSERT_TRUE(WaitDone(*w));
    EXPECT_EQ(w->ErrorCode(), 0x4104);
    // Failing before any comparison must release the reference too.
    EXPECT_TRUE(freed);
  }
}

}  // namespace
}  // namespace kv
