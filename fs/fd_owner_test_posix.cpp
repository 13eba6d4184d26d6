/*
 * Checks that descriptors are closed exactly when their owners say so, by asking the kernel
 * instead of the owners. The ScopedFd tests probe single numbers with fcntl, while the
 * DescriptorTest ones count the open descriptors before and after an action and expect the same
 * figure. The count covers the whole process, so it means something only while nothing else opens
 * or closes descriptors in between. Where the system offers no such listing, the counting tests
 * are skipped.
 */
#include "fs/fd_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs/os_test_support.h"
#include "fs/safe_dest.h"
#include "fs/shell_copy.h"
#include "platform/exceptions.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

// F_GETFD only reads the descriptor's flags, so probing changes nothing. A number that has been
// handed out again also counts as open, so a closed one has to be probed before the next open can
// reuse it.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// How many descriptors the process has open; -1 when the system does not list them.
int OpenDescriptors() {
  ScopedDir dir;
  if (!dir.Open("/proc/self/fd")) return -1;
  int count = 0;
  for (std::string name; dir.Next(name);)
    if (name != "." && name != "..") ++count;
  // The folder is still open while it is read, so its descriptor shows up in it: with 0, 1 and 2
  // open beforehand the loop counts four entries and the result is 3.
  return count - 1;  // the listing's own
}

TEST(ScopedFd, ClosesItsDescriptorOnceWhoeverHoldsItLast) {
  const int a = OpenNull(), b = OpenNull();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    ScopedFd first(a);
    ScopedFd moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), a);
    ScopedFd other(b);
    other = std::move(moved);  // lets go of b, takes a
    EXPECT_FALSE(IsOpen(b));
    EXPECT_EQ(other.get(), a);
    // The descriptor has had three owners by now and the two emptied ones are still alive; only
    // the last may close it when the block ends.
    EXPECT_TRUE(IsOpen(a));
  }
  EXPECT_FALSE(IsOpen(a));

  // released: given up, not closed
  ScopedFd owner(OpenNull());
  const int kept = owner.release();
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(IsOpen(kept));
  // Taking the number back gives Close something to close and keeps the test from leaking it.
  owner.reset(kept);

  // closed now: neither a second Close nor the destructor closes the number again, which the
  // next open is likely to be given
  EXPECT_TRUE(owner.Close());
  EXPECT_FALSE(IsOpen(kept));
  ScopedFd reused(OpenNull());
  // Closing an empty owner counts as success.
  EXPECT_TRUE(owner.Close());
  owner = ScopedFd();
  EXPECT_TRUE(IsOpen(reused.get()));
}

TEST(ScopedFd, CloseReportsWhatTheSystemSays) {
  const int number = OpenNull();
  ASSERT_GE(number, 0);
  ASSERT_TRUE(ScopedFd(number).Close());
  ScopedFd stale(number);  // no longer open
  // Cleared so that the EBADF below can only come from this Close.
  errno = 0;
  EXPECT_FALSE(stale.Close());
  EXPECT_EQ(errno, EBADF);
  // A failed close empties the owner too, so its destructor cannot try again on a number that may
  // belong to someone else by then.
  EXPECT_FALSE(stale.valid());
}

class DescriptorTest : public test::FileSystemTest {};

TEST_F(DescriptorTest, DirectoryStreamReadsTheFolderItWasGivenAndClosesIt) {
  test::WriteFile(tmp.fs("a"), std::string("x"));
  test::WriteFile(tmp.fs("b"), std::string("y"));
  const int before = OpenDescriptors();
  if (before < 0) GTEST_SKIP() << "the system does not list a process's open descriptors (/proc/self/fd)";
  {
    ScopedDir dir;
    ASSERT_TRUE(dir.Open(ScopedFd(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))));
    ScopedDir moved(std::move(dir));
    EXPECT_FALSE(dir.valid());
    std::vector<std::string> names;
    for (std::string name; moved.Next(name);) names.push_back(name);
    EXPECT_EQ(errno, 0);
    // Directory entries come in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b"}));
    // Exactly one more: the stream took over the descriptor it was given without duplicating it,
    // and the move added none.
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);

  // a descriptor that is no folder: refused, and closed all the same
  ScopedDir file;
  errno = 0;
  // The open itself succeeds, since the path is a readable file; the refusal comes when a
  // directory stream is asked for.
  EXPECT_FALSE(file.Open(ScopedFd(::open(tmp.fs("a").c_str(), O_RDONLY | O_CLOEXEC))));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(OpenDescriptors(), before);
  std::string name;
  EXPECT_FALSE(file.Next(name));
}

// Each way through the walk, the staging file and the file copy, the failing ones above all, gives
// back every descriptor it opened.
TEST_F(DescriptorTest, DestinationCallsLeaveNoDescriptorOpen) {
  if (OpenDescriptors() < 0) GTEST_SKIP() << "the system does not list a process's open descriptors (/proc/self/fd)";
  std::filesystem::create_directories(tmp.fs("a/b"));
  test::WriteFile(tmp.fs("a/b/file"), std::string("x"));
  // Without the link, the case that needs it runs but checks nothing.
  const bool links = test::MakeSymbolicLink(tmp.file("a/b/link"), tmp.file("a"), true) == 0;
  TDestFolder dest;
  // Stays open through the whole loop, so its own descriptors are in both counts of each case.
  ASSERT_EQ(dest.Open(tmp.str()), 0u);
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"walk made and found again",
       [&] {
         TDestFolder out;
         EXPECT_EQ(dest.OpenPath(u"a/b/c/d", true, out), 0u);
         EXPECT_EQ(dest.OpenPath(u"a/b", false, out), 0u);
         // Source and result are the same object here: the walk starts at a/b and must replace
         // that folder with its child without losing either descriptor.
         EXPECT_EQ(out.OpenPath(u"c", false, out), 0u);
         EXPECT_EQ(out.OpenPath(u"", false, out), 0u);
       }},
      {"walk that meets a missing folder",
       [&] {
         TDestFolder out;
         EXPECT_EQ(dest.OpenPath(u"a/b/none/x", false, out), 3u);
       }},
      {"walk that meets a file",
       [&] {
         TDestFolder out;
         EXPECT_EQ(dest.OpenPath(u"a/b/file/x", true, out), 267u);
       }},
      {"walk that meets a link",
       [&] {
         TDestFolder out;
         if (links) {
           EXPECT_EQ(dest.OpenPath(u"a/b/link/x", true, out), 1921u);
         }
       }},
      {"folder opened again, moved and moved back",
       [&] {
         TDestFolder d;
         EXPECT_EQ(d.Open(tmp.str()), 0u);
         EXPECT_EQ(d.Open(tmp.str()), 0u);
         TDestFolder e(std::move(d));
         d = std::move(e);
         EXPECT_TRUE(d.IsOpen());
       }},
      {"folder that is a file",
       [&] {
         TDestFolder d;
         EXPECT_EQ(d.Open(tmp.file("a/b/file")), 267u);
       }},
      {"staging file released",
       [&] {
         TStagingFile s(dest);
         s.WriteBuffer("r", 1);
         EXPECT_EQ(s.Release(u"released"), 0u);
       }},
      {"staging file discarded twice",
       [&] {
         TStagingFile s(dest);
         s.Discard();
         s.Discard();
       }},
      {"staging file dropped", [&] { TStagingFile s(dest); }},
      {"release refused, then again",
       [&] {
         TStagingFile s(dest);
         // A refused name uses up the staging file, so the second Release fails with another code
         // although its name is acceptable.
         EXPECT_EQ(s.Release(u".."), 123u);
         EXPECT_EQ(s.Release(u"x"), 6u);
       }},
      {"release onto a folder", [&] { TStagingFile s(dest); EXPECT_NE(s.Release(u"a"), 0u); }},
      {"release after discarding all",
       [&] {
         TStagingFile s(dest);
         DiscardAllStagingFiles();
         EXPECT_EQ(s.Release(u"late"), 995u);
       }},
      {"copy", [&] { EXPECT_EQ(ShellItemCopy(0, tmp.file("a/b/file"), tmp.file("copy"), true), 0u); }},
      {"copy into a missing folder",
       [&] { EXPECT_NE(ShellItemCopy(0, tmp.file("a/b/file"), tmp.file("none/copy"), true), 0u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so that a leak in one does not fail those after it.
    const int before = OpenDescriptors();
    c.run();
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

}  // namespace
}  // namespace kv
