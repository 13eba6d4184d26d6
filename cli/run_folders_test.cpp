#include "cli/run_folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fs/safe_dest.h"
#include "testsupport/temp_dir.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kv {
namespace {

namespace fsys = std::filesystem;

class RunFoldersTest : public test::FileSystemTest {
 protected:
  // Makes the folders (relative, '/'-separated, parents first) and notes them as a run would.
  void Make(TRunFolders& folders, const std::vector<std::string>& names) {
    folders.HoldBase(tmp.str());
    for (const std::string& name : names) {
      fsys::create_directory(tmp.path() / name);
      TFileIdentity id;
      ASSERT_TRUE(GetFileIdentity(tmp.file(name), false, id));
      folders.Created()->Add(tmp.file(name), id);
    }
  }
  // Every entry below the test's folder, links included (not followed).
  std::set<std::string> Left() {
    std::set<std::string> left;
    std::vector<fsys::path> folders{tmp.path()};
    while (!folders.empty()) {
      const fsys::path folder = folders.back();
      folders.pop_back();
      for (const auto& e : fsys::directory_iterator(folder)) {
        left.insert(e.path().lexically_relative(tmp.path()).generic_string());
        if (fsys::is_directory(fsys::symlink_status(e.path()))) folders.push_back(e.path());
      }
    }
    return left;
  }
};

TEST_F(RunFoldersTest, EmptyFoldersGoDeepestFirstAndWhatHoldsAnythingStaysWithItsParents) {
  struct TCase {
    const char* What;
    std::vector<std::string> Made;
    const char* File;  // written into the tree before the clean-up, or nullptr
    std::set<std::string> Left;
  };
  const TCase cases[] = {
      {"all empty", {"a", "a/b", "a/b/c", "a/d"}, nullptr, {}},
      {"a file deep down", {"a", "a/b", "a/b/c", "a/d"}, "a/b/c/f", {"a", "a/b", "a/b/c", "a/b/c/f"}},
      // "a/bc" stays; "a/b" only shares the first letters of its name and goes
      {"a sibling with a longer name", {"a", "a/b", "a/bc"}, "a/bc/f", {"a", "a/bc", "a/bc/f"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fsys::remove_all(tmp.path() / "a");
    {
      TRunFolders folders;
      Make(folders, c.Made);
      if (c.File) test::WriteFile(tmp.path() / c.File, std::string("x"));
    }
    EXPECT_EQ(Left(), c.Left);
  }
}

// A made folder that another process has moved away, and put something else at its name: what is
// there now was not made by the run and stays, and so does what it leads to.
TEST_F(RunFoldersTest, OnlyTheFoldersMadeAreRemovedNotWhatTookTheirPlace) {
  struct TCase {
    const char* What;
    std::function<void(const fsys::path&)> Swap;
    std::set<std::string> Left;
  };
  const std::vector<TCase> cases = {
      {"the deepest swapped for another empty folder",
       [](const fsys::path& t) {
         fsys::rename(t / "a/b", t / "away");
         fsys::create_directory(t / "a/b");
       },
       {"a", "a/b", "away", "outside"}},
#ifndef _WIN32
      {"the deepest swapped for a link to an empty folder outside",
       [](const fsys::path& t) {
         fsys::rename(t / "a/b", t / "away");
         fsys::create_directory_symlink(t / "outside", t / "a/b");
       },
       {"a", "a/b", "away", "outside"}},
      {"a parent swapped for a link to where the folders went",
       [](const fsys::path& t) {
         fsys::rename(t / "a", t / "away");
         fsys::create_directory_symlink(t / "away", t / "a");
       },
       {"a", "away", "away/b", "outside"}},
#endif
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    for (const char* name : {"a", "away", "outside"}) fsys::remove_all(tmp.path() / name);
    fsys::create_directory(tmp.path() / "outside");
    {
      TRunFolders folders;
      Make(folders, {"a", "a/b"});
      c.Swap(tmp.path());
    }
    EXPECT_EQ(Left(), c.Left);
  }
}

TEST_F(RunFoldersTest, NothingIsRemovedOnceAMemberWasReleased) {
  {
    TRunFolders folders;
    Make(folders, {"a", "a/b"});
    folders.MemberReleased();
  }
  EXPECT_EQ(Left(), (std::set<std::string>{"a", "a/b"}));
}

// The missing parents of a destination are made by the run too: they go as well, down to the
// folder that was there; what it is in is never looked at.
TEST_F(RunFoldersTest, TheMissingParentsOfTheDestinationGo) {
  for (const char* typed : {"new/er/dest", "new/er/dest/"}) {
    SCOPED_TRACE(typed);
    const String dest = tmp.file(typed);
    {
      TRunFolders folders;
      folders.HoldBase(dest);
      ASSERT_TRUE(ForceDirectories(dest, folders.Created()));
      ASSERT_EQ(folders.Created()->size(), 3u);
    }
    EXPECT_EQ(Left(), std::set<std::string>{});
  }
}

// A chain of 2,000 made levels is cleaned with a few dozen folders open at a time (under a limit
// of 200 descriptors); a file at level 1,000 keeps that level and those above it. (POSIX only for
// now: under Wine a chain this deep takes minutes.)
#ifndef _WIN32
TEST_F(RunFoldersTest, ADeepChainGoesWithFewFoldersOpen) {
  constexpr size_t kLevels = 2000;
  String relative;
  for (size_t i = 0; i < kLevels; ++i) relative += i == 0 ? u"d" : String(1, PathDelim) + u"d";
  for (const bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "a file at level 1,000" : "all empty");
    {
      TRunFolders folders;
      folders.HoldBase(tmp.str());
      TDestFolder base, deepest;
      ASSERT_EQ(base.Open(tmp.str()), 0u);
      ASSERT_EQ(base.OpenPath(relative, true, deepest, folders.Created()), 0u);
      ASSERT_EQ(folders.Created()->size(), kLevels);
      if (withFile) {
        TDestFolder middle;
        ASSERT_EQ(base.OpenPath(relative.substr(0, 1000 * 2 - 1), false, middle), 0u);
        TStagingFile file(middle);
        ASSERT_EQ(file.Release(u"f"), 0u);
      }
      deepest = TDestFolder();
      base = TDestFolder();
      rlimit before{};
      ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
      rlimit low = before;
      low.rlim_cur = 200;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
      const auto start = std::chrono::steady_clock::now();
      folders.Clean();
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      ::setrlimit(RLIMIT_NOFILE, &before);
      std::printf("     %zu levels cleaned in %lld ms\n", kLevels, static_cast<long long>(ms));
    }
    TDestFolder base, probe;
    ASSERT_EQ(base.Open(tmp.str()), 0u);
    if (withFile) {
      EXPECT_EQ(base.OpenPath(relative.substr(0, 1000 * 2 - 1), false, probe), 0u);
      EXPECT_TRUE(probe.EntryIdentity(u"f", *std::make_unique<TFileIdentity>()));
      EXPECT_NE(base.OpenPath(relative.substr(0, 1001 * 2 - 1), false, probe), 0u) << "level 1,001 stays";
      probe = TDestFolder();
      base = TDestFolder();
      fsys::remove_all(tmp.path() / "d");
    } else {
      EXPECT_FALSE(fsys::exists(tmp.path() / "d"));
    }
  }
}
#endif

}  // namespace
}  // namespace kv
