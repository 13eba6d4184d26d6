// The plain file copy of TCopyThread used for its own sake: its options, its codes, the order of
// its completion steps, and the shell copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "fs/alt_streams.h"
#include "fs/file_attrs.h"
#include "fs/file_data.h"
#include "fs/file_times.h"
#include "fs/os_test_support.h"
#include "fs/paths.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "testsupport/temp_dir.h"
#include "workers/copy_thread.h"
#include "workers/member_fixtures.h"

namespace kv {
namespace {

using namespace test;
namespace fsys = std::filesystem;

// Times here are counted in FILETIME units, so offsets in hours are multiples of this constant.
constexpr TFileTime kHour = 3600 * kFileTimePerSecond;
// 2001-02-03 04:05:06 UTC and two other fixed times, as FILETIMEs.
constexpr TFileTime kWritten = 126256947060000000ull;
// The three stamps lie hours apart (written, five hours later, seven hours earlier), so a copy
// that mixes them up or leaves one out cannot pass by chance.
constexpr TFileTime kAccessed = kWritten + 5 * kHour;
constexpr TFileTime kCreated = kWritten - 7 * kHour;

// What a finished run left behind, held by value because the worker is gone once RunCopy returns.
struct CopyResult {
  int32_t code;
  String msg;
};

// Creates the worker suspended, lets `setup` set its options, runs it and waits.
CopyResult RunCopy(const String& source, const String& dest, const std::function<void(TCopyThread&)>& setup = {},
                   TFileProgressEvent progress = nullptr) {
  // The block size of 4096 decides how many progress reports a run gives: 10000 bytes make blocks
  // of 4096, 4096 and 1808.
  auto worker = MakeThread<TCopyThread>(source, dest, true, 4096, TThreadPriority::tpNormal);
  // Options and handler are in place before Start, so the worker's thread finds them complete. An
  // empty `setup` leaves the worker with its defaults.
  if (setup) setup(*worker);
  if (progress) worker->SetOnProgress(std::move(progress));
  worker->Start();
  // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
  // failed wait the code and text are still read and returned.
  EXPECT_TRUE(WaitDone(*worker));
  return {worker->ErrorCode(), worker->SysErrorMsg()};
}

// Reads the metadata of `name` itself. A failed read is recorded as a test failure, but the caller
// still gets a TFileData and goes on with it.
TFileData Data(const String& name) {
  TFileData d;
  EXPECT_TRUE(GetFileData(name, d)) << StringToUtf8(name);
  return d;
}

// Gives a file three known times. The ASSERT leaves only this helper: the calling test is marked
// as failed but runs on.
void SetTimes(const String& name, TFileTime created, TFileTime accessed, TFileTime written) {
  TFileTimestamps t;
  t.Valid = true;
  t.CreationTime = created;
  t.LastAccessTime = accessed;
  t.LastWriteTime = written;
  ASSERT_EQ(FileSetTimestamps(name, t, false, true, false), 0u);
}

// Gives each test a fresh source with known bytes and times, and a destination name under which
// nothing exists yet. Tests that need an existing destination write it themselves.
class PlainCopyTest : public FileSystemTest {
 protected:
  void SetUp() override {
    content = Noise(10000, 3);  // more than two blocks of the worker
    WriteFile(tmp.fs("src.bin"), content);
    src = tmp.file("src.bin");
    dst = tmp.file("dst.bin");
    // The times come after the content, since writing the file would move its last-write time to
    // the present.
    SetTimes(src, kCreated, kAccessed, kWritten);
  }
  // The bytes that a complete copy must reproduce; tests compare the destination with this and not
  // with a second read of the source.
  ByteVec content;
  String src, dst;
};

TEST_F(PlainCopyTest, DefaultsGiveTheLastWriteTimeAndTheAttributes) {
  // Both attributes are set on the source so that the comparison below has something to carry
  // over.
  ASSERT_EQ(FileSetAttr(src, kFileAttributeReadOnly | kFileAttributeArchive, false), 0u);
  const CopyResult r = RunCopy(src, dst);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.msg.empty());
  const TFileData d = Data(dst);  // before the content is read, which may touch the access time
  EXPECT_EQ(ReadFile(tmp.fs("dst.bin")), content);
  EXPECT_EQ(d.TimeStamps.LastWriteTime, kWritten);
  EXPECT_NE(d.TimeStamps.LastAccessTime, kAccessed) << "the access time stays as the copy left it";
  EXPECT_NE(d.TimeStamps.CreationTime, kCreated);
  // Only the low 16 bits are compared. The read-only check after it rules out that the two files
  // agree merely because neither has the attribute.
  EXPECT_EQ(d.FileAttr & 0xFFFF, Data(src).FileAttr & 0xFFFF);
  EXPECT_TRUE(d.FileAttr & kFileAttributeReadOnly);
}

TEST_F(PlainCopyTest, CopyCreationTimeGivesAllThreeTimes) {
  const CopyResult r = RunCopy(src, dst, [](TCopyThread& w) { w.SetCopyCreationTime(true); });
  EXPECT_EQ(r.code, 0);
  const TFileData d = Data(dst);
  EXPECT_EQ(d.TimeStamps.LastWriteTime, kWritten);
  EXPECT_EQ(d.TimeStamps.LastAccessTime, kAccessed);
#ifdef _WIN32
  // If the source itself does not show the creation time that SetUp asked for, the destination
  // cannot be judged by it. The two checks above have already run, and a skip does not hide their
  // failures.
  if (RunningUnderWine() && Data(src).TimeStamps.CreationTime != kCreated)
    GTEST_SKIP() << "Wine cannot set a file's creation time (SetFileTime keeps it)";
  EXPECT_EQ(d.TimeStamps.CreationTime, kCreated);
#endif
}

TEST_F(PlainCopyTest, OptionsThatSwitchStepsOff) {
  // The source has a read-only state and a fixed write time, so either step would leave a visible
  // trace in the destination if it ran in spite of its option.
  ASSERT_EQ(FileSetAttr(src, kFileAttributeReadOnly, false), 0u);
  const CopyResult r = RunCopy(src, dst, [](TCopyThread& w) {
    w.SetCopyTimeStamp(false);
    w.SetCopyAttr(false);
    // This option is checked only for leaving the result alone: the run still ends with 0 and the
    // content is the same.
    w.SetNoWriteCache(true);
  });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(tmp.fs("dst.bin")), content);
  const TFileData d = Data(dst);
  EXPECT_NE(d.TimeStamps.LastWriteTime, kWritten);
  EXPECT_FALSE(d.FileAttr & kFileAttributeReadOnly);
}

TEST_F(PlainCopyTest, ResetArchiveBitClearsTheArchiveAttribute) {
  // Two attributes, of which only the archive one may be missing afterwards: a copy that gave no
  // attributes at all would fail the read-only check.
  ASSERT_EQ(FileSetAttr(src, kFileAttributeReadOnly | kFileAttributeArchive, false), 0u);
  const CopyResult r = RunCopy(src, dst, [](TCopyThread& w) { w.SetResetArchiveBit(true); });
  EXPECT_EQ(r.code, 0);
  const uint32_t attr = FileGetAttr(dst, false);
  EXPECT_TRUE(attr & kFileAttributeReadOnly) << "the other attributes are given";
#ifdef _WIN32
  // The probe file is asked for read-only alone. If the archive attribute is still reported for
  // it, the system adds or keeps that bit by itself and its presence on the copy proves nothing.
  WriteFile(tmp.fs("probe.bin"), std::string());
  ASSERT_EQ(FileSetAttr(tmp.file("probe.bin"), kFileAttributeReadOnly, false), 0u);
  if (FileGetAttr(tmp.file("probe.bin"), false) & kFileAttributeArchive)
    GTEST_SKIP() << "SetFileAttributesW keeps the archive attribute here (Wine does not store it)";
  EXPECT_FALSE(attr & kFileAttributeArchive);
#endif
}

TEST_F(PlainCopyTest, CheckTimeReplacesATimeMoreThanADayAhead) {
  // The check compares with the local now-time (no conversion to UTC): ahead of that, by 25 hours.
  const TFileTime future = LocalNowFileTime() + 25 * kHour;
  // The two times lie one hour on either side of the limit of 24 hours, which leaves ample room
  // for the time the test itself takes.
  const TFileTime nearFuture = LocalNowFileTime() + 23 * kHour;
  // `checkTime` is the worker's option, `kept` whether the stored time must arrive unchanged. The
  // second row shows that a far future time is left alone unless the check is asked for.
  struct Case {
    const char* name;
    TFileTime stored;
    bool checkTime;
    bool kept;
  } const cases[] = {
      {"25 h ahead, checked: replaced by now", future, true, false},
      {"25 h ahead, not checked: kept", future, false, true},
      {"23 h ahead, checked: kept", nearFuture, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTimes(src, kCreated, kAccessed, c.stored);
    const CopyResult r = RunCopy(src, dst, [&](TCopyThread& w) {
      w.SetCheckTime(c.checkTime);
      // Every case writes the same destination, so from the second one on the file already exists.
      w.SetOverwrite(true);
    });
    EXPECT_EQ(r.code, 0);
    const TFileTime written = Data(dst).TimeStamps.LastWriteTime;
    if (c.kept) {
      EXPECT_EQ(written, c.stored);
    } else {
      // A replaced time must lie within an hour of the local present. A time kept at 25 hours
      // ahead would fail the upper bound, and the source's old time kWritten the lower one.
      EXPECT_LT(written, LocalNowFileTime() + kHour);
      EXPECT_GT(written, LocalNowFileTime() - kHour);
    }
  }
}

TEST_F(PlainCopyTest, OverwriteDecidesAboutAnExistingDestination) {
  WriteFile(tmp.fs("dst.bin"), std::string("older"));
  // No option is set, so this run shows the default: an existing destination is refused and its
  // five bytes stay.
  const CopyResult refused = RunCopy(src, dst);
  EXPECT_EQ(refused.code, 0x1101);
  EXPECT_FALSE(refused.msg.empty()) << "the create error's text";
  EXPECT_EQ(ReadFile(tmp.fs("dst.bin")), Bytes("older"));

  // The old file is made read-only first, so overwriting has to get past that attribute as well as
  // past the existing name.
  ASSERT_EQ(FileSetAttr(dst, kFileAttributeReadOnly, false), 0u);
  const CopyResult replaced = RunCopy(src, dst, [](TCopyThread& w) { w.SetOverwrite(true); });
  EXPECT_EQ(replaced.code, 0);
  EXPECT_EQ(ReadFile(tmp.fs("dst.bin")), content);
}

TEST_F(PlainCopyTest, BadInputEndsInItsCode) {
  fsys::create_directory(tmp.fs("dir"));
  // Builds a folder chain too long for ordinary names: six levels of one delimiter and 45
  // characters add 276 characters to the temporary folder's name, which is past 248 wherever that
  // folder lies.
  const String longDir = [&] {
    String d = tmp.str();
    for (int i = 0; i < 6; ++i) {
      d += PathDelim + String(45, static_cast<char16_t>(u'k' + i));
      // Each level is created before the next is appended, since a folder needs its parent. The
      // extended form is used from the start, as the name passes the limit on the way down.
      EXPECT_TRUE(CreateDir(MakeLongPath(d)));
    }
    return d;
  }();
  // `message` tells whether a system error text must come with the code. The same code 0x1101
  // appears with and without one: an empty name is given no text, a failed create is.
  struct Case {
    const char* name;
    String source, dest;
    int32_t code;
    bool message;
  } const cases[] = {
      {"missing source", tmp.file("missing.bin"), tmp.file("out1.bin"), 0x110E, false},
      {"source in a missing folder", tmp.file("nodir/missing.bin"), tmp.file("out2.bin"), 0x110E, false},
      {"no destination name", src, String(), 0x1101, false},
      {"destination in a missing folder", src, tmp.file("nodir/out.bin"), 0x1101, true},
      {"destination is a directory", src, tmp.file("dir"), 0x1101, true},
      {"source is a directory", tmp.file("dir"), tmp.file("out3.bin"), 0x1102, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwriting is on in all cases, so the directory as destination cannot fail merely because
    // the name is taken.
    const CopyResult r = RunCopy(c.source, c.dest, [](TCopyThread& w) { w.SetOverwrite(true); });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg.empty(), !c.message) << StringToUtf8(r.msg);
  }
  EXPECT_FALSE(fsys::exists(tmp.fs("out1.bin"))) << "nothing is created for a missing source";

  // Names of 248 characters and more reach the files through their extended-length form.
  const String longSource = longDir + PathDelim + u"long-source.bin";
  const String longDest = longDir + PathDelim + u"long-dest.bin";
  // Guards the premise: with shorter names the copies below would pass without testing anything
  // special.
  ASSERT_GE(longSource.size(), 248u);
  // Three copies in a chain: a short name to a long one, long to long, and long back to short.
  // Both the source and the destination side thus meet a long name, alone and together.
  EXPECT_EQ(RunCopy(src, longSource).code, 0);
  const CopyResult r = RunCopy(longSource, longDest);
  EXPECT_EQ(r.code, 0) << StringToUtf8(r.msg);
  // The test converts the name for its own lookup, while the worker was given the plain form and
  // has to convert it by itself.
  EXPECT_EQ(Data(MakeLongPath(longDest)).TimeStamps.LastWriteTime, kWritten);
  EXPECT_EQ(RunCopy(longDest, tmp.file("back.bin")).code, 0);
  // The last file went through all three copies, so this one comparison covers the content of
  // each.
  EXPECT_EQ(ReadFile(tmp.fs("back.bin")), content);
}

// A copy onto its own source, under its name or another one, is refused before anything touches
// the destination: the source keeps its data and its read-only state.
class CopyOntoItselfTest : public PlainCopyTest {
 protected:
  // The base SetUp goes first: it creates the source and sets its times, and only then is the file
  // made read-only.
  void SetUp() override {
    PlainCopyTest::SetUp();
    ASSERT_EQ(FileSetAttr(src, kFileAttributeReadOnly, false), 0u);
    // The attributes are read back and not assumed, because the system may report more bits than
    // the one set. Later checks compare with this exact value.
    attr = FileGetAttr(src, false);
    ASSERT_TRUE(attr & kFileAttributeReadOnly);
  }
  // Runs the copy with overwriting on, so that the refusal cannot come from the option, then
  // checks that neither the bytes nor the attributes of the source have changed.
  void ExpectRefused(const String& dest) {
    const CopyResult r = RunCopy(src, dest, [](TCopyThread& w) { w.SetOverwrite(true); });
    EXPECT_EQ(r.code, 0x1101);
    // Other destination failures, such as a missing folder, end in 0x1101 too; the system code
    // inside the message tells this refusal apart from them.
    EXPECT_NE(StringToUtf8(r.msg).find("(0x00000020)"), std::string::npos) << StringToUtf8(r.msg);
    EXPECT_EQ(ReadFile(tmp.fs("src.bin")), content);
    EXPECT_EQ(FileGetAttr(src, false), attr) << "the source keeps its attributes";
  }
  uint32_t attr = 0;
};

TEST_F(CopyOntoItselfTest, UnderItsOwnNameOrAHardLink) {
  std::error_code ec;
  fsys::create_hard_link(tmp.fs("src.bin"), tmp.fs("hard.bin"), ec);
  ASSERT_FALSE(ec) << ec.message();
  // Comparing names would catch only the first case. The second spells the same path differently,
  // and the hard link is a separate directory entry with nothing in its name to give it away, so
  // the files themselves have to be compared.
  struct Case {
    const char* name;
    String dest;
  } const cases[] = {
      {"the same name", src},
      {"the same name through '.'", tmp.str() + PathDelim + u"." + PathDelim + u"src.bin"},
      {"a hard link", tmp.file("hard.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.dest);
  }
}

TEST_F(CopyOntoItselfTest, ThroughASymbolicLinkToIt) {
  // The helper returns an empty string on success and otherwise the reason, which becomes the skip
  // text. The target is relative and is resolved from the folder of the link.
  if (const std::string why = MakeSymbolicLink(tmp.file("sym.bin"), u"src.bin"); !why.empty()) GTEST_SKIP() << why;
  ExpectRefused(tmp.file("sym.bin"));
}

// A symbolic link as the source: the copy gets its target's data, and its target's times and
// read-only state with them.
TEST_F(PlainCopyTest, LinkedSourceGivesTheTargetsMetadata) {
  ASSERT_EQ(FileSetAttr(src, kFileAttributeReadOnly, false), 0u);
  const String link = tmp.file("link.bin");
  if (const std::string why = MakeSymbolicLink(link, u"src.bin"); !why.empty()) GTEST_SKIP() << why;
  // Guards the premise: if the lookup returned the target's time for the link, the check on the
  // destination could not tell whose time had been copied.
  ASSERT_NE(Data(link).TimeStamps.LastWriteTime, kWritten) << "the link has times of its own";
  const CopyResult r = RunCopy(link, dst);
  EXPECT_EQ(r.code, 0) << StringToUtf8(r.msg);
  const TFileData d = Data(dst);
  EXPECT_EQ(ReadFile(tmp.fs("dst.bin")), content);
  EXPECT_EQ(d.TimeStamps.LastWriteTime, kWritten);
  EXPECT_TRUE(d.FileAttr & kFileAttributeReadOnly);
  // The destination must be a regular file that holds the data, not another link.
  EXPECT_FALSE(d.FileAttr & kFileAttributeReparsePoint);

  // The shell copy with all three times takes them from the same file (the copy above has read
  // it, which may have moved its access time).
  SetTimes(src, kCreated, kAccessed, kWritten);
  const CopyResult shell = RunCopy(link, tmp.file("shell.bin"), [](TCopyThread& w) {
    w.SetShellCopy({TShellCopyMode::scmCopy});
    w.SetCopyCreationTime(true);
  });
  if (RunningUnderWine() && shell.code == 0x1105 && StringToUtf8(shell.msg).find("(0x00074001)") != std::string::npos)
    GTEST_SKIP() << "Wine does not implement IFileOperation::SetOperationFlags (E_NOTIMPL)";
  EXPECT_EQ(shell.code, 0) << StringToUtf8(shell.msg);
  // The destination's write and access times both come from the link's target; the access time
  // would not arrive without the option for all three times.
  const TFileData sd = Data(tmp.file("shell.bin"));
  EXPECT_EQ(sd.TimeStamps.LastWriteTime, kWritten);
  EXPECT_EQ(sd.TimeStamps.LastAccessTime, kAccessed);
}

TEST_F(PlainCopyTest, UnreadableSourceCannotBeOpened) {
  ASSERT_EQ(DenyAllAccess(src), 0u);
  // The test tries to open the file itself, because an account with full rights reads it in spite
  // of the denial and the copy would then rightly succeed. The handle is closed before the skip.
  if (const THandle h = FileCreateW(src, kGenericRead, kFileShareRead, kOpenExisting, 0); h != kInvalidHandle) {
    FileCloseH(h);
    GTEST_SKIP() << "the tests run with rights that read any file (root or administrator)";
  }
  const CopyResult r = RunCopy(src, dst);
  // The same code as for a directory as source: the file is found but cannot be opened, unlike
  // 0x110E for a missing one.
  EXPECT_EQ(r.code, 0x1102);
  EXPECT_NE(StringToUtf8(r.msg).find("Cannot open file"), std::string::npos) << StringToUtf8(r.msg);
}

TEST_F(PlainCopyTest, ProgressAnnouncesTheSizeThenCountsBlocks) {
  ProgressLog log;
  const CopyResult r = RunCopy(src, dst, {}, log.Handler());
  EXPECT_EQ(r.code, 0);
  const auto events = log.Snapshot();
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(events.size(), 4u);  // the announcement and three blocks of 4096 bytes at most
  EXPECT_EQ(events[0].action, TFileAction::acCopy);
  // The announcement carries the total as a negative number, which sets it apart from the counts
  // that follow. Those are running totals and not block sizes: 4096, then 8192, then 10000.
  EXPECT_EQ(events[0].count, -10000);
  EXPECT_FALSE(events[0].speedLimit);
  EXPECT_EQ(events[1].count, 4096);
  EXPECT_EQ(events[3].count, 10000);
  EXPECT_TRUE(events[3].speedLimit);
  // Although the copy runs on a thread of its own, each report must arrive on the main thread, so
  // handlers can use plain variables without locking.
  for (const auto& e : events) EXPECT_TRUE(e.onMainThread);
}

// Terminate is no cancel: the run goes on, and the creator's wait ends only once the run has
// recorded its result (the handler keeps the worker waiting for the next pump until then).
TEST_F(PlainCopyTest, TerminateLeavesDoneToTheEndOfTheRun) {
  auto worker = MakeThread<TCopyThread>(src, dst, true, 4096, TThreadPriority::tpNormal);
  TCopyThread* w = worker.get();
  int reports = 0;
  worker->SetOnProgress([&reports, w](TFileAction, int64_t count, bool) {
    ++reports;
    // The range picks out the first block alone: the announcement is -10000, the later counts are
    // 8192 and 10000. Terminate is therefore called once, with two blocks still to come.
    if (count > 0 && count <= 4096) w->Terminate();
  });
  worker->Start();
  ASSERT_TRUE(WaitDone(*worker));
  EXPECT_EQ(worker->ErrorCode(), 0);
  // One announcement and three blocks. A run that ended at Terminate, or a wait that returned
  // early, would have counted fewer.
  EXPECT_EQ(reports, 4) << "every block was reported before Done";
  EXPECT_EQ(ReadFile(tmp.fs("dst.bin")), content);
  EXPECT_EQ(Data(dst).TimeStamps.LastWriteTime, kWritten) << "the completion steps ran too";
}

TEST_F(PlainCopyTest, CopyPermissionsGivesTheAccessList) {
  // The source needs an access list that differs from what a new file gets by itself; otherwise
  // both comparisons below would give the same answer. An unsupported file system skips, while
  // another error fails the test.
  const uint32_t granted = GrantExtraAccess(src);
  if (granted == kErrorNotSupported) GTEST_SKIP() << "the file system keeps no access ACLs";
  ASSERT_EQ(granted, 0u);
  const CopyResult plain = RunCopy(src, dst);
  EXPECT_EQ(plain.code, 0);
  EXPECT_NE(AccessText(dst), AccessText(src)) << "permissions are not copied by default";
  // The second run goes over the file left by the first, so the list must also replace the one
  // that an existing destination had.
  const CopyResult r = RunCopy(src, dst, [](TCopyThread& w) {
    w.SetCopyPermissions(true);
    w.SetOverwrite(true);
  });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(AccessText(dst), AccessText(src));
}

TEST_F(PlainCopyTest, CopyStorageOfAFileWithoutPropertySets) {
#ifdef _WIN32
  GTEST_SKIP() << "a plain file's property sets depend on the volume; the property-set copy is tested in fs";
#else
  // There is nothing to copy in this step. It must not count as a failure, and the last-write time
  // shows that the completion went on to the timestamps.
  const CopyResult r = RunCopy(src, dst, [](TCopyThread& w) { w.SetCopyStorage(true); });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(tmp.fs("dst.bin")), content);
  EXPECT_EQ(Data(dst).TimeStamps.LastWriteTime, kWritten);
#endif
}

TEST_F(PlainCopyTest, CopyAltStreamsGivesTheNamedStreams) {
  if (const std::string why = NamedStreamsUnavailable(tmp.str()); !why.empty()) GTEST_SKIP() << why;
  // Two streams and not one, so that a copy that stops after the first is noticed.
  ASSERT_EQ(WriteNamedStream(src, u"one", "first"), 0u);
  ASSERT_EQ(WriteNamedStream(src, u"two", "second"), 0u);
  const CopyResult r = RunCopy(src, dst, [](TCopyThread& w) { w.SetCopyAltStreams(true); });
  EXPECT_EQ(r.code, 0) << StringToUtf8(r.msg);
  std::string one, two;
  EXPECT_EQ(ReadNamedStream(dst, u"one", one), 0u);
  EXPECT_EQ(ReadNamedStream(dst, u"two", two), 0u);
  EXPECT_EQ(one, "first");
  EXPECT_EQ(two, "second");
}

// A copy onto an existing file leaves it the source's named streams only, as a file created over
// another has none of the old one's on Windows.
TEST_F(PlainCopyTest, CopyOntoAFileDropsItsStaleNamedStreams) {
  if (const std::string why = NamedStreamsUnavailable(tmp.str()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(WriteNamedStream(src, u"kept", "from the source"), 0u);
  // The stale stream must go whether or not streams are copied. In the second round the
  // destination must not show `kept` either, even though the first round put it there.
  for (const bool copyStreams : {true, false}) {
    SCOPED_TRACE(copyStreams);
    WriteFile(tmp.fs("dst.bin"), "there before");
    // Set anew in each round, because the copy of the round before has removed it.
    ASSERT_EQ(WriteNamedStream(dst, u"stale", "left over"), 0u);
    const CopyResult r = RunCopy(src, dst, [&](TCopyThread& w) {
      w.SetOverwrite(true);
      w.SetCopyAltStreams(copyStreams);
    });
    EXPECT_EQ(r.code, 0) << StringToUtf8(r.msg);
    std::string value;
    EXPECT_NE(ReadNamedStream(dst, u"stale", value), 0u) << value;
    // Reading gives 0 when the stream exists, so its presence must match the option exactly.
    EXPECT_EQ(ReadNamedStream(dst, u"kept", value) == 0, copyStreams);
  }
}

// A directory for the length of a test, below a chosen parent.
class ScratchDir {
 public:
  // Does not throw: a parent that is missing or cannot be written leaves ok() false, and so does a
  // name that already exists.
  explicit ScratchDir(const fsys::path& parent) {
    std::random_device rd;
    std::error_code ec;
    FPath = parent / ("kv-streams-" + std::to_string(rd()));
    FOk = fsys::create_directory(FPath, ec);
  }
  ~ScratchDir() {
    std::error_code ec;
    // Removes only a folder that this object created itself. A copied object would remove it a
    // second time or too early, so the test holds these through unique_ptr.
    if (FOk) fsys::remove_all(FPath, ec);
  }
  bool ok() const { return FOk; }
  String str() const { return FromPath(FPath); }

 private:
  fsys::path FPath;
  bool FOk = false;
};

TEST_F(PlainCopyTest, UntakeableStreamEndsWith0x225AfterTheData) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a destination volume without named streams (FAT); under Wine FindFirstStreamW is a stub";
#else
  // A named stream that the destination's file system cannot take: a destination without user
  // attributes (KAVREK_NOXATTR_DIR), or a value too large for it (ext4 keeps one block per file).
  const std::string big(8000, 's');
  // Holds the chosen folders until the test ends; a folder that is not moved in here is removed as
  // soon as its loop round is over.
  std::vector<std::unique_ptr<ScratchDir>> keep;
  String sourceDir, destDir;
  std::vector<fsys::path> parents = {tmp.path(), "/dev/shm"};
  std::vector<fsys::path> destParents = {tmp.path()};
  // A folder named by the environment goes to the front and is tried before the temporary one.
  if (const char* d = std::getenv("KAVREK_NOXATTR_DIR")) destParents.insert(destParents.begin(), d);
  for (const auto& dp : destParents) {
    auto dest = std::make_unique<ScratchDir>(dp);
    if (!dest->ok()) continue;
    WriteFile(ToPath(dest->str() + u"/probe"), std::string());
    // The destination is wanted for its refusal, so a successful write rules the folder out. For
    // the source below it is the other way round: there a failed write does.
    if (WriteNamedStream(dest->str() + u"/probe", u"big", big) == 0) continue;  // takes it
    for (const auto& sp : parents) {
      auto source = std::make_unique<ScratchDir>(sp);
      if (!source->ok()) continue;
      WriteFile(ToPath(source->str() + u"/probe"), std::string());
      if (WriteNamedStream(source->str() + u"/probe", u"big", big) != 0) continue;
      // Both names are set together and only when a pair fits, so an empty `sourceDir` afterwards
      // means that the search found none.
      sourceDir = source->str();
      destDir = dest->str();
      keep.push_back(std::move(source));
      break;
    }
    keep.push_back(std::move(dest));
    if (!sourceDir.empty()) break;
  }
  if (sourceDir.empty())
    GTEST_SKIP() << "no pair of folders where a named stream of 8000 bytes is kept by one and refused by the other "
                    "(set KAVREK_NOXATTR_DIR to a folder without user extended attributes)";

  const String source = sourceDir + u"/src.bin";
  const String dest = destDir + u"/dst.bin";
  WriteFile(ToPath(source), content);
  SetTimes(source, kCreated, kAccessed, kWritten);
  ASSERT_EQ(WriteNamedStream(source, u"big", big), 0u);  // before read-only: attributes need write access
  ASSERT_EQ(FileSetAttr(source, kFileAttributeReadOnly, false), 0u);
  // The stream step fails on the refused value. It stands after the data and before the times and
  // attributes, which is what the checks below rely on.
  const CopyResult r = RunCopy(source, dest, [](TCopyThread& w) { w.SetCopyAltStreams(true); });
  EXPECT_EQ(r.code, 0x1225);
  // A search backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(StringToUtf8(r.msg).rfind("System error: ", 0), 0u) << StringToUtf8(r.msg);
  EXPECT_EQ(ReadFile(ToPath(dest)), content) << "the data were copied before";
  // The steps after the streams did not run: no times, no attributes.
  const TFileData d = Data(dest);
  EXPECT_NE(d.TimeStamps.LastWriteTime, kWritten);
  EXPECT_FALSE(d.FileAttr & kFileAttributeReadOnly);
#endif
}

class ShellCopyTest : public PlainCopyTest {
 protected:
  // The result, or a skip where Wine lacks the shell's copy.
  CopyResult Run(const std::function<void(TCopyThread&)>& more = {}) {
    // `more` runs after the shell mode is set and can therefore add options to it or change it.
    return RunCopy(src, dst, [&](TCopyThread& w) {
      w.SetShellCopy({TShellCopyMode::scmCopy});
      if (more) more(w);
    });
  }
  // E_NOTIMPL, recorded in its facility-7 form.
  static bool WineLacksShellCopy(const CopyResult& r) {
    // E_NOTIMPL is 0x80004001; its low word 4001 beside facility 7 gives the text searched for.
    // This is only a test for the condition, as GTEST_SKIP has to stand in the test body to end
    // the test.
    return RunningUnderWine() && r.code == 0x1105 && StringToUtf8(r.msg).find("(0x00074001)") != std::string::npos;
  }
};

TEST_F(ShellCopyTest, CopiesWithoutTimestampStepOfItsOwn) {
  const CopyResult r = Run();
  if (WineLacksShellCopy(r)) GTEST_SKIP() << "Wine does not implement IFileOperation::SetOperationFlags (E_NOTIMPL)";
  // ASSERT, because the checks below need the file that the shell has made.
  ASSERT_EQ(r.code, 0) << StringToUtf8(r.msg);
  const TFileData d = Data(dst);
  EXPECT_EQ(ReadFile(tmp.fs("dst.bin")), content);
  EXPECT_EQ(d.TimeStamps.LastWriteTime, kWritten) << "the shell keeps the last-write time";
  EXPECT_NE(d.TimeStamps.LastAccessTime, kAccessed);
}

TEST_F(ShellCopyTest, CopyCreationTimeAppliesAllThreeTimes) {
  const CopyResult r = Run([](TCopyThread& w) { w.SetCopyCreationTime(true); });
  if (WineLacksShellCopy(r)) GTEST_SKIP() << "Wine does not implement IFileOperation::SetOperationFlags (E_NOTIMPL)";
  ASSERT_EQ(r.code, 0) << StringToUtf8(r.msg);
  const TFileData d = Data(dst);
  EXPECT_EQ(d.TimeStamps.LastWriteTime, kWritten);
  // The access time is the telling one: the test before this shows that the shell copy alone does
  // not carry it over.
  EXPECT_EQ(d.TimeStamps.LastAccessTime, kAccessed);
}

TEST_F(ShellCopyTest, FailuresAndTheirCodes) {
  // The first two runs expect their codes even where the shell copy is lacking, so these failures
  // must be found before the shell is called. They match the codes of the plain copy.
  EXPECT_EQ(RunCopy(tmp.file("missing.bin"), dst, [](TCopyThread& w) { w.SetShellCopy({TShellCopyMode::scmCopy}); })
                .code,
            0x110E);
  EXPECT_EQ(RunCopy(src, String(), [](TCopyThread& w) { w.SetShellCopy({TShellCopyMode::scmCopy}); }).code, 0x1101);
  const CopyResult r =
      RunCopy(src, tmp.file("nodir/out.bin"), [](TCopyThread& w) { w.SetShellCopy({TShellCopyMode::scmCopy}); });
  if (WineLacksShellCopy(r)) GTEST_SKIP() << "Wine does not implement IFileOperation::SetOperationFlags (E_NOTIMPL)";
  // The plain copy reports a missing destination folder as 0x1101; here the shell does the
  // creating, and its failure has a code of its own.
  EXPECT_EQ(r.code, 0x1105);
  EXPECT_EQ(StringToUtf8(r.msg).rfind("System error: ", 0), 0u);
}

// A cancel reaches the shell's copy: asked for in the handler's first report (the announcement,
// before any data moved), it ends the run with the cancel code and at most one piece of 1 MiB
// written.
TEST_F(ShellCopyTest, CancelInTheFirstReportStopsTheCopy) {
  // 8 MiB lies well above the quiet limit and is eight times what may be written after the cancel,
  // so a copy that ran to its end cannot pass.
  const ByteVec big = Noise(8 << 20, 5);
  WriteFile(tmp.fs("src.bin"), big);
  TCopyThread* worker = nullptr;
  int reports = 0;
  const CopyResult r = RunCopy(
      src, dst,
      [&](TCopyThread& w) {
        w.SetShellCopy({TShellCopyMode::scmCopy});
        // RunCopy owns the worker, so the handler gets at it through this pointer. It is set
        // before Start and thus before the first report.
        worker = &w;
      },
      [&](TFileAction, int64_t, bool) {
        ++reports;
        worker->CancelThread();
      });
  EXPECT_EQ(r.code, 0x1080);
  EXPECT_TRUE(r.msg.empty()) << StringToUtf8(r.msg);
  EXPECT_EQ(reports, 1);
  std::error_code ec;
  // A cancelled copy may leave no file or a partial one, and both are accepted.
  const auto written = fsys::exists(tmp.fs("dst.bin")) ? fsys::file_size(tmp.fs("dst.bin"), ec) : 0;
  EXPECT_LE(written, 1u << 20);
}

TEST(ShellCopyQuiet, QuietBelowOneMebibyteOrWhenAsked) {
  const TShellCopyModes none, quiet{TShellCopyMode::scmCopy, TShellCopyMode::scmQuiet},
      loud{TShellCopyMode::scmCopy};
  // The limit is exact: 0xFFFFF is 1048575 bytes and still quiet, one byte more is not.
  EXPECT_TRUE(TCopyThread::ShellCopyIsQuiet(loud, 0xFFFFF));
  EXPECT_FALSE(TCopyThread::ShellCopyIsQuiet(loud, 0x100000));
  // A size beyond 32 bits: cut down to a signed 32-bit number it would become -1, fall below the
  // limit and wrongly count as quiet.
  EXPECT_FALSE(TCopyThread::ShellCopyIsQuiet(none, 0x7FFFFFFFFF));
  EXPECT_TRUE(TCopyThread::ShellCopyIsQuiet(quiet, 0x7FFFFFFFFF));
}

}  // namespace
}  // namespace kv
