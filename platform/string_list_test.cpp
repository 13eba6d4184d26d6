/*
 * Checks the list in two setups: insertion order without ownership, and sorted order with it. A
 * destructor that counts its calls makes deletions visible.
 */
#include <gtest/gtest.h>

#include "platform/string_list.h"

namespace kv {
namespace {

struct Tagged : TObject {
  explicit Tagged(int* counter) : FCounter(counter) {}
  ~Tagged() override { ++*FCounter; }
  int* FCounter;
};

TEST(StringListTest, KeepsOrderDuplicatesAndObjects) {
  int freed = 0;
  TStringList list;
  // These live on the stack, so the list must not delete them; they still exist when freed is
  // compared with 0.
  Tagged a(&freed), b(&freed);
  list.Add(u"b.txt", &a);
  list.Add(u"A.txt", &b);
  list.Add(u"B.TXT");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), u"b.txt");
  EXPECT_EQ(list.Objects(1), &b);
  EXPECT_EQ(list.IndexOf(u"B.txt"), 0);  // first match, case ignored
  EXPECT_EQ(list.IndexOf(u"c"), -1);
  list.Clear();
  EXPECT_EQ(freed, 0);  // the list does not own them
}

TEST(StringListTest, SortedListAndOwnedObjects) {
  int freed = 0;
  {
    TStringList list(true);
    list.SetSorted(true);
    list.Add(u"b", new Tagged(&freed));
    list.Add(u"A", new Tagged(&freed));
    EXPECT_EQ(list.Strings(0), u"A");
  }
  // Leaving the block runs the list's destructor, which clears it and deletes both objects.
  EXPECT_EQ(freed, 2);
}

}  // namespace
}  // namespace kv
