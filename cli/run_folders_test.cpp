#include "cli/run_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace kv {
namespace {

namespace fsys = std::filesystem;

class RunFoldersTest : public test::FileSystemTest {
 protected:
  // Makes the folders (relative, '/'-separated, parents first) and notes them as a run would.
  void Make(TRunFolders& folders, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      fsys::create_directory(tmp.path() / name);
      folders.Created()->Add(tmp.file(name));
    }
  }
  std::set<std::string> Left() {
    std::set<std::string> left;
    for (const auto& e : fsys::recursive_directory_iterator(tmp.path()))
      left.insert(fsys::relative(e.path(), tmp.path()).generic_string());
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

TEST_F(RunFoldersTest, NothingIsRemovedOnceAMemberWasReleased) {
  {
    TRunFolders folders;
    Make(folders, {"a", "a/b"});
    folders.MemberReleased();
  }
  EXPECT_EQ(Left(), (std::set<std::string>{"a", "a/b"}));
}

}  // namespace
}  // namespace kv
