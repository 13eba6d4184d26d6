#include <gtest/gtest.h>

#include "cli/member_select.h"
#include "cli/options.h"

namespace kv {
namespace {

// The cases move the same options around the archive and the password to show that position
// matters only for the password. In the case "password --yes" the first "--yes" sets AssumeYes,
// while the second, right after the archive, is the password.
TEST(KavrekArgsTest, OptionsAnywhereAndThePasswordAsTyped) {
  struct Case {
    const char* name;
    std::vector<String> args;
    std::vector<String> positional;
    size_t passwordIndex;
    bool yes, noOverwrite, keepGoing;
    TRunMode mode;
    uint32_t codePage;
  } cases[] = {
      {"plain", {u"a.zip", u"pw", u"out"}, {u"a.zip", u"pw", u"out"}, 1, false, false, false, TRunMode::Unpack, 0},
      {"-y fourth as before", {u"a.zip", u"pw", u"out", u"-y"}, {u"a.zip", u"pw", u"out"}, 1, true, false, false,
       TRunMode::Unpack, 0},
      {"-y before the archive", {u"-y", u"a.zip", u"pw", u"out"}, {u"a.zip", u"pw", u"out"}, 2, true, false, false,
       TRunMode::Unpack, 0},
      {"password that looks like options", {u"a.zip", u"-Xy7", u"out"}, {u"a.zip", u"-Xy7", u"out"}, 1, false, false,
       false, TRunMode::Unpack, 0},
      {"password --yes", {u"--yes", u"a.zip", u"--yes", u"out"}, {u"a.zip", u"--yes", u"out"}, 2, true, false, false,
       TRunMode::Unpack, 0},
      {"password from input", {u"a.zip", u"-", u"out"}, {u"a.zip", u"-", u"out"}, 1, false, false, false,
       TRunMode::Unpack, 0},
      {"grouped short options", {u"-yn", u"a.zip", u"pw", u"out"}, {u"a.zip", u"pw", u"out"}, 2, true, true, false,
       TRunMode::Unpack, 0},
      {"long options and code page",
       {u"a.zip", u"pw", u"--keep-going", u"--codepage", u"1251", u"out", u"--no-overwrite"},
       {u"a.zip", u"pw", u"out"}, 1, false, true, true, TRunMode::Unpack, 1251},
      {"code page with =", {u"--codepage=932", u"a.zip", u"pw", u"out"}, {u"a.zip", u"pw", u"out"}, 2, false, false,
       false, TRunMode::Unpack, 932},
      {"-- ends options", {u"a.zip", u"pw", u"--", u"-y", u"--keep-going"},
       {u"a.zip", u"pw", u"-y", u"--keep-going"}, 1, false, false, false, TRunMode::Unpack, 0},
      {"-- before the archive", {u"--", u"-a.zip", u"pw", u"out"}, {u"-a.zip", u"pw", u"out"}, 2, false, false, false,
       TRunMode::Unpack, 0},
      {"list", {u"-l", u"a.zip", u"pw"}, {u"a.zip", u"pw"}, 2, false, false, false, TRunMode::List, 0},
      {"test after", {u"a.zip", u"pw", u"--test", u"*.txt"}, {u"a.zip", u"pw", u"*.txt"}, 1, false, false, false,
       TRunMode::Test, 0},
      {"lone dash selector", {u"a.zip", u"pw", u"out", u"-"}, {u"a.zip", u"pw", u"out", u"-"}, 1, false, false, false,
       TRunMode::Unpack, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKavrekArgs a;
    String error;
    // ASSERT ends the test at a refused line, since the fields compared below would then be only
    // partly filled.
    ASSERT_TRUE(ParseKavrekArgs(c.args, a, error)) << StringToUtf8(error);
    EXPECT_EQ(a.Positional, c.positional);
    // The index counts all arguments, so one option before the archive moves it from 1 to 2, while
    // an option after the password leaves it at 1.
    EXPECT_EQ(a.PasswordIndex, c.passwordIndex);
    EXPECT_EQ(a.AssumeYes, c.yes);
    EXPECT_EQ(a.NoOverwrite, c.noOverwrite);
    EXPECT_EQ(a.KeepGoing, c.keepGoing);
    EXPECT_EQ(a.Mode, c.mode);
    EXPECT_EQ(a.CodePage, c.codePage);
  }
}

TEST(KavrekArgsTest, RefusedCommandLinesNameTheFault) {
  struct Case {
    std::vector<String> args;
    String error;
  } cases[] = {
      {{u"-x", u"a.zip", u"pw", u"out"}, u"unknown option -x"},
      {{u"a.zip", u"pw", u"out", u"--yes-please"}, u"unknown option --yes-please"},
      {{u"-yz", u"a.zip"}, u"unknown option -yz"},
      {{u"a.zip", u"pw", u"out", u"--codepage"}, u"--codepage needs a code page number (for example 1251)"},
      {{u"--codepage", u"cp1251", u"a.zip"}, u"not a code page number: cp1251"},
      {{u"--codepage=0", u"a.zip"}, u"not a code page number: 0"},
      {{u"--codepage", u"99999999999", u"a.zip"}, u"not a code page number: 99999999999"},
      {{u"-l", u"-t", u"a.zip", u"pw"}, u"-l and -t cannot be given together"},
      {{u"--keep-going=1", u"a.zip"}, u"--keep-going takes no value"},
      {{u"-k", u"3", u"a.zip"}, u"unknown option -k"},
      {{u"a.zip", u"pw", u"out", u"-j"}, u"-j needs a number of jobs (for example 4)"},
      {{u"a.zip", u"pw", u"out", u"--jobs"}, u"--jobs needs a number of jobs (for example 4)"},
      {{u"-j", u"0", u"a.zip", u"pw", u"out"}, u"not a number of jobs (1 or more): 0"},
      {{u"--jobs=-2", u"a.zip", u"pw", u"out"}, u"not a number of jobs (1 or more): -2"},
      {{u"--jobs", u"four", u"a.zip", u"pw", u"out"}, u"not a number of jobs (1 or more): four"},
      {{u"-j4x", u"a.zip", u"pw", u"out"}, u"not a number of jobs (1 or more): 4x"},
      {{u"--jobs=", u"a.zip", u"pw", u"out"}, u"not a number of jobs (1 or more): "},
      {{u"-j", u"123456", u"a.zip", u"pw", u"out"}, u"not a number of jobs (1 or more): 123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.error));
    TKavrekArgs a;
    String error;
    EXPECT_FALSE(ParseKavrekArgs(c.args, a, error));
    EXPECT_EQ(error, c.error);
  }
}

// -j N / --jobs N in every spelling, anywhere; the last one given counts; not given: 0 (the
// processors allowed). The argument after the archive stays the password even when it is "-j".
TEST(KavrekArgsTest, JobsInEverySpelling) {
  struct Case {
    std::vector<String> args;
    int32_t jobs;
    std::vector<String> positional;
  } cases[] = {
      {{u"a.zip", u"pw", u"out"}, 0, {u"a.zip", u"pw", u"out"}},
      {{u"-j", u"8", u"a.zip", u"pw", u"out"}, 8, {u"a.zip", u"pw", u"out"}},
      {{u"a.zip", u"pw", u"out", u"-j1"}, 1, {u"a.zip", u"pw", u"out"}},
      {{u"--jobs", u"12", u"-l", u"a.zip", u"pw"}, 12, {u"a.zip", u"pw"}},
      {{u"--jobs=3", u"a.zip", u"pw", u"out"}, 3, {u"a.zip", u"pw", u"out"}},
      {{u"-yj", u"2", u"a.zip", u"pw", u"out"}, 2, {u"a.zip", u"pw", u"out"}},
      {{u"-j", u"2", u"a.zip", u"pw", u"out", u"--jobs", u"5"}, 5, {u"a.zip", u"pw", u"out"}},
      {{u"a.zip", u"-j", u"out"}, 0, {u"a.zip", u"-j", u"out"}},
      {{u"a.zip", u"pw", u"--", u"-j", u"4"}, 0, {u"a.zip", u"pw", u"-j", u"4"}},
  };
  for (const auto& c : cases) {
    TKavrekArgs a;
    String error;
    ASSERT_TRUE(ParseKavrekArgs(c.args, a, error)) << StringToUtf8(error);
    EXPECT_EQ(a.Jobs, c.jobs);
    EXPECT_EQ(a.Positional, c.positional);
  }
  TKavrekArgs a;
  String error;
  ASSERT_TRUE(ParseKavrekArgs({u"-yj", u"2", u"a.zip", u"pw", u"out"}, a, error));
  EXPECT_TRUE(a.AssumeYes);
}

TEST(KavrekArgsTest, SelectorsFollowWhatTheModeNeeds) {
  TKavrekArgs a;
  String error;
  ASSERT_TRUE(ParseKavrekArgs({u"a.zip", u"pw", u"out", u"x", u"y/*"}, a, error));
  EXPECT_EQ(a.Selectors(), (std::vector<String>{u"x", u"y/*"}));
  // The same struct is used again on purpose: ParseKavrekArgs resets it first, so neither the
  // names nor the mode of the previous call carry over.
  ASSERT_TRUE(ParseKavrekArgs({u"-t", u"a.zip", u"pw", u"x"}, a, error));
  EXPECT_EQ(a.Selectors(), (std::vector<String>{u"x"}));
  // Two positional arguments are fewer than the three unpacking needs, and Selectors must return
  // an empty list instead of reading past the end.
  ASSERT_TRUE(ParseKavrekArgs({u"a.zip", u"pw"}, a, error));
  EXPECT_TRUE(a.Selectors().empty());
}

// The pattern must cover the whole text, case counts, and '*' also runs across '/', so "*.txt"
// fits "sub/a.txt". "*a*b" fails on "xaybz": the second '*' reaches the 'b', the 'z' is left over,
// and moving on finds no other 'b'.
TEST(WildcardTest, Matches) {
  struct Case {
    String pattern, text;
    bool match;
  } cases[] = {
      {u"a.txt", u"a.txt", true},      {u"a.txt", u"a.txt2", false},  {u"*.txt", u"a.txt", true},
      {u"*.txt", u"sub/a.txt", true},  {u"?.txt", u"ab.txt", false},  {u"a?c", u"abc", true},
      {u"*a*b*", u"xaybz", true},      {u"*a*b", u"xaybz", false},    {u"", u"", true},
      {u"*", u"", true},               {u"a*", u"b", false},          {u"**x", u"aax", true},
      {u"sub/*", u"sub/x/y", true},    {u"A.txt", u"a.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.pattern + u" ~ " + c.text));
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match);
  }
}

// The plain definition, straight from the words: the selector (without a trailing '/') matches the
// whole name, or the part of it before one of its '/'.
bool PlainMatch(std::u16string_view p, std::u16string_view t) {
  if (p.empty()) return t.empty();
  if (p[0] == u'*') return PlainMatch(p.substr(1), t) || (!t.empty() && PlainMatch(p, t.substr(1)));
  return !t.empty() && (p[0] == u'?' || p[0] == t[0]) && PlainMatch(p.substr(1), t.substr(1));
}

bool PlainSelects(std::u16string_view p, std::u16string_view name) {
  while (p.size() > 1 && p.back() == u'/') p.remove_suffix(1);
  if (PlainMatch(p, name)) return true;
  for (size_t cut = 0; cut < name.size(); ++cut) {
    if (name[cut] == u'/' && PlainMatch(p, name.substr(0, cut))) return true;
  }
  return false;
}

TEST(MemberSelectionTest, AgreesWithThePlainDefinitionOnEveryShortName) {
  const String patterns[] = {u"",     u"*",    u"?",     u"a",    u"a*",   u"*a",    u"*/b",   u"a/*",
                             u"?/?",  u"*a*b", u"a**b",  u"*?*",  u"a/b",  u"*.b",   u"??",    u"*/*",
                             u"a*/",  u"/",    u"*b?a*", u"a?b",  u"**",   u"?*/a",  u"b/a/."};
  const char16_t alphabet[] = {u'a', u'b', u'/', u'.'};
  for (const String& pattern : patterns) {
    // every name of up to six characters over the alphabet
    std::vector<String> names = {String()};
    for (size_t from = 0; names.back().size() < 6;) {
      const size_t to = names.size();
      for (size_t i = from; i < to; ++i) {
        for (char16_t c : alphabet) names.push_back(names[i] + c);
      }
      from = to;
    }
    for (const String& name : names) {
      TMemberSelection selection({pattern});
      ASSERT_EQ(selection.Selects(name), PlainSelects(pattern, name))
          << StringToUtf8(u"pattern \"" + pattern + u"\", name \"" + name + u"\"");
      ASSERT_EQ(WildcardMatch(pattern, name), PlainMatch(pattern, name))
          << StringToUtf8(u"pattern \"" + pattern + u"\", name \"" + name + u"\"");
    }
  }
}

TEST(MemberSelectionTest, FoldersSelectTheirMembersAndUnmatchedAreNamed) {
  // "a/b/" loses its trailing slash and becomes "a/b", which then matches the folder part of
  // "a/b/c". "a/bc" has only the folder "a", so it is not selected.
  TMemberSelection s({u"docs", u"*.jpg", u"missing", u"a/b/"});
  EXPECT_TRUE(s.Selects(u"docs/readme.txt"));
  EXPECT_TRUE(s.Selects(u"photo.jpg"));
  EXPECT_FALSE(s.Selects(u"docsx/readme.txt"));
  EXPECT_TRUE(s.Selects(u"a/b/c"));
  EXPECT_FALSE(s.Selects(u"a/bc"));
  // Only "missing" is left, as the calls above matched each of the other three at least once;
  // before them all four would be listed.
  EXPECT_EQ(s.Unmatched(), (std::vector<String>{u"missing"}));
  // An empty selection accepts a name without comparing anything, and having no selectors it has
  // none to report as unmatched.
  TMemberSelection all({});
  EXPECT_TRUE(all.Selects(u"anything"));
  EXPECT_TRUE(all.Unmatched().empty());
}

}  // namespace
}  // namespace kv
