/*
 * Checks the permission copy on two freshly written files by comparing a text form of their access
 * rights, skipping the ACL cases where the file system keeps none.
 */
#include "fs/file_security.h"

#include <gtest/gtest.h>

#include "fs/os_test_support.h"
#include "platform/errors.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

class FileSecurityTest : public test::FileSystemTest {
 protected:
  // The contents differ, so a test can tell a copy of permissions from a copy of the file.
  void SetUp() override {
    test::WriteFile(tmp.fs("src.txt"), std::string("s"));
    test::WriteFile(tmp.fs("dst.txt"), std::string("d"));
    src = tmp.file("src.txt");
    dst = tmp.file("dst.txt");
  }
  String src, dst;
};

TEST_F(FileSecurityTest, AnExtraAccessEntryIsCopied) {
  const uint32_t granted = test::GrantExtraAccess(src);
  if (granted == kErrorNotSupported) GTEST_SKIP() << "the file system keeps no access ACLs";
  ASSERT_EQ(granted, 0u);
  ASSERT_NE(test::AccessText(src), test::AccessText(dst)) << "the fixture must differ before the copy";
  EXPECT_EQ(CopyFileSecurity(src, dst), 0u);
  EXPECT_EQ(test::AccessText(dst), test::AccessText(src));
  EXPECT_EQ(test::ReadFile(tmp.fs("dst.txt")), test::Bytes("d"));
}

#ifndef _WIN32
TEST_F(FileSecurityTest, PermissionBitsAloneReplaceAnAclOfTheDestination) {
  ASSERT_EQ(test::SetPermissionBits(src, 0640), 0u);
  const uint32_t granted = test::GrantExtraAccess(dst);
  if (granted == kErrorNotSupported) GTEST_SKIP() << "the file system keeps no access ACLs";
  ASSERT_EQ(granted, 0u);
  // The source must have no ACL, so that the copy has to remove the one just granted to dst.
  ASSERT_EQ(test::AccessText(src), "mode=0640 acl=none");
  EXPECT_EQ(CopyFileSecurity(src, dst), 0u);
  EXPECT_EQ(test::AccessText(dst), "mode=0640 acl=none");
}

TEST_F(FileSecurityTest, PermissionBitsAreCopied) {
  ASSERT_EQ(test::SetPermissionBits(src, 0604), 0u);
  // Going from 0666 to 0604 means taking away 0062, so a copy that only added bits would fail.
  ASSERT_EQ(test::SetPermissionBits(dst, 0666), 0u);
  EXPECT_EQ(CopyFileSecurity(src, dst), 0u);
  EXPECT_EQ(test::AccessText(dst), "mode=0604 acl=none");
}
#endif

TEST_F(FileSecurityTest, MissingFilesGiveTheSystemError) {
  // Each side is missing in turn, since source and destination are reached by separate system
  // calls.
  EXPECT_EQ(CopyFileSecurity(tmp.file("missing"), dst), kErrorFileNotFound);
  EXPECT_EQ(CopyFileSecurity(src, tmp.file("missing")), kErrorFileNotFound);
}

}  // namespace
}  // namespace kv
