/*
 * Runs tables of cases against two helpers: ShowableName, which makes a member name fit to print,
 * and PlaceInDirectory, which splits a path into folder and name below a destination. Each row
 * runs under its own SCOPED_TRACE, so a failure tells which row it came from.
 */
#include <gtest/gtest.h>

#include "cli/unpack_run.h"
#include "fs/paths.h"

namespace kv {
namespace {

// One question mark stands for each replaced character and the rest of a sequence stays, so ESC
// followed by [2K shows as ?[2K. The kept neighbours border on replaced ranges: U+200D comes just
// before U+200E.
TEST(ShowableNameTest, ControlsAndBidiBecomeQuestionMarks) {
  struct Case {
    const char* name;
    String in;
    String shown;
  } cases[] = {
      {"plain", u"dir/a b.txt", u"dir/a b.txt"},
      {"escape sequence", u"\x1b]0;title\x07x", u"?]0;title?x"},
      {"carriage return and line end", u"a\rb\nc", u"a?b?c"},
      {"erase line", u"\x1b[2K\x1b[1Ax", u"?[2K?[1Ax"},
      {"C1 controls and DEL", u"a\u007f\u0085\u009bb", u"a???b"},
      {"bidi overrides", u"evil\u202Etxt.exe\u202C", u"evil?txt.exe?"},
      {"bidi marks and isolates", u"\u061C\u200E\u200F\u2066\u2069", u"?????"},
      {"neighbours kept", u"\u00A0\u200D\u2030\u2070", u"\u00A0\u200D\u2030\u2070"},
      {"non-ASCII kept", u"Grüße/日本.txt", u"Grüße/日本.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShowableName(c.in), c.shown);
  }
}

// Paths are resolved as text: link/../up lands at the top level, with an empty folder.
TEST(PlaceInDirectoryTest, FolderAndNameBelowTheDestination) {
  const String s(1, PathDelim);
  struct Case {
    const char* name;
    String member;
    bool inside;
    String folder;
    String file;
  } cases[] = {
      {"top level", u"a.txt", true, u"", u"a.txt"},
      {"nested", u"x" + s + u"y" + s + u"a.txt", true, u"x" + s + u"y", u"a.txt"},
      {"dot dot resolved inside", u"x" + s + u".." + s + u"a.txt", true, u"", u"a.txt"},
      {"link then dot dot is text", u"link" + s + u".." + s + u"up", true, u"", u"up"},
      {"climbs out", u".." + s + u"a.txt", false, u"", u""},
      {"the directory itself", u".", false, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemberPlace place;
    ASSERT_EQ(PlaceInDirectory(u"out", JoinPath(u"out", c.member), place), c.inside);
    // For a refused path the contents of place are left unchecked.
    if (!c.inside) continue;
    EXPECT_EQ(place.Folder, c.folder);
    EXPECT_EQ(place.Name, c.file);
  }
  // a trailing delimiter on the destination changes nothing
  TMemberPlace place;
  ASSERT_TRUE(PlaceInDirectory(u"out" + s, JoinPath(u"out" + s, u"a.txt"), place));
  EXPECT_EQ(place.Name, u"a.txt");
}

}  // namespace
}  // namespace kv
