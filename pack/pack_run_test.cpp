#include "pack/pack_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bytes.h"
#include "platform/interrupt.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

namespace fsys = std::filesystem;
using test::FileSystemTest;

class PackRunTest : public FileSystemTest {
 protected:
  std::vector<std::string> Listing(const fsys::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PackRunTest, ExitCodes) {
  fsys::create_directories(tmp.fs("in/sub"));
  test::WriteFile(tmp.fs("in/sub/a.txt"), std::string("alpha"));
  fsys::create_directories(tmp.fs("out"));
  fsys::create_directories(tmp.fs("empty"));
  const String zip = tmp.file("out/a.zip");
  EXPECT_EQ(RunPack({zip, u"pw"}), 2);
  EXPECT_EQ(RunPack({u"-k", u"9", zip, u"pw", tmp.file("in")}), 2);
  EXPECT_EQ(RunPack({u"-j", u"0", zip, u"pw", tmp.file("in")}), 2);
  EXPECT_EQ(RunPack({zip, u"pw", tmp.file("in"), tmp.file("missing")}), 1);
  EXPECT_EQ(RunPack({zip, u"pw", tmp.file("empty")}), 1);
  EXPECT_EQ(Listing(tmp.fs("out")), std::vector<std::string>{});

  ASSERT_EQ(RunPack({zip, u"pw", tmp.file("in")}), 0);
  EXPECT_EQ(Listing(tmp.fs("out")), std::vector<std::string>{"a.zip"});
  const auto first = test::ReadFile(tmp.fs("out/a.zip"));
  // the first local header carries the encrypted-names mark and an AES-256 field
  ASSERT_GT(first.size(), 60u);
  EXPECT_EQ(LoadLE32(first.data()), 0x04034b50u);
  EXPECT_EQ(LoadLE16(first.data() + 6) & 0x0901, 0x0101);
  EXPECT_EQ(std::string(first.begin() + 30, first.begin() + 38), "00000001");

  EXPECT_EQ(RunPack({zip, u"pw", tmp.file("in")}), 1);  // taken, and not replaced
  EXPECT_EQ(test::ReadFile(tmp.fs("out/a.zip")), first);
  EXPECT_EQ(RunPack({u"-f", u"-k", u"1", zip, u"pw", tmp.file("in")}), 0);
  EXPECT_NE(test::ReadFile(tmp.fs("out/a.zip")), first);
  EXPECT_EQ(Listing(tmp.fs("out")), std::vector<std::string>{"a.zip"});
}

// An interrupt that comes while the workers are under way: the run ends as the writer alone ends
// it, nothing left behind.
TEST_F(PackRunTest, InterruptWithWorkersLeavesNothing) {
  for (int i = 0; i < 200; ++i) {
    fsys::create_directories(tmp.fs("in/d" + std::to_string(i % 9)));
    test::WriteFile(tmp.fs("in/d" + std::to_string(i % 9) + "/f" + std::to_string(i)), std::string(3000 + i, 'x'));
  }
  fsys::create_directories(tmp.fs("out"));
  for (const char16_t* jobs : {u"1", u"8"}) {
    SCOPED_TRACE(StringToUtf8(jobs));
    RequestInterruptForTesting(2);
    const int code = RunPack({u"-j", jobs, tmp.file("out/a.zip"), u"pw", tmp.file("in")});
    ClearInterruptForTesting();
    EXPECT_EQ(code, 130);
    EXPECT_EQ(Listing(tmp.fs("out")), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kv
