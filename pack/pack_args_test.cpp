#include "pack/pack_args.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(PackArgsTest, OptionsAndPositionalArguments) {
  struct Case {
    const char* name;
    std::vector<String> args;
    int keyMode;
    uint64_t split;
    bool store, force;
    std::vector<String> inputs;
    int jobs = 0;
  } cases[] = {
      {"defaults", {u"a.zip", u"pw", u"x"}, 3, 0, false, false, {u"x"}},
      {"options first", {u"-f", u"-k", u"1", u"--store", u"-j", u"1", u"a.zip", u"pw", u"x", u"y"}, 1, 0, true, true,
       {u"x", u"y"}, 1},
      {"options anywhere", {u"a.zip", u"--split", u"64k", u"pw", u"x", u"--key-mode", u"2", u"--force", u"--jobs", u"1024"},
       2, 65536, false, true, {u"x"}, 1024},
      {"-- ends the options", {u"-s", u"1M", u"--", u"a.zip", u"-pw", u"-f"}, 3, 1 << 20, false, false, {u"-f"}},
      {"a lone dash is a name", {u"a.zip", u"pw", u"-"}, 3, 0, false, false, {u"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackArgs a;
    String error;
    ASSERT_TRUE(ParsePackArgs(c.args, a, error)) << StringToUtf8(error);
    EXPECT_EQ(a.archive, u"a.zip");
    EXPECT_EQ(a.keyMode, c.keyMode);
    EXPECT_EQ(a.splitSize, c.split);
    EXPECT_EQ(a.store, c.store);
    EXPECT_EQ(a.force, c.force);
    EXPECT_EQ(a.inputs, c.inputs);
    EXPECT_EQ(a.jobs, c.jobs);
  }
}

TEST(PackArgsTest, FaultsAreNamed) {
  struct Case {
    std::vector<String> args;
    String error;
  } cases[] = {
      {{}, u"no archive given"},
      {{u"a.zip"}, u"no password given"},
      {{u"a.zip", u"pw"}, u"no file or folder to pack given"},
      {{u"a.zip", u"", u"x"}, u"the password is empty"},
      {{u"", u"pw", u"x"}, u"the archive name is empty"},
      {{u"a.zip", u"pw", u""}, u"an empty file name was given"},
      {{u"-k", u"4", u"a.zip", u"pw", u"x"}, u"the key mode must be 1, 2 or 3, not 4"},
      {{u"a.zip", u"pw", u"x", u"-k"}, u"-k needs a value"},
      {{u"-s", u"63K", u"a.zip", u"pw", u"x"}, u"segment files must hold at least 64K bytes, not 63K"},
      {{u"-s", u"12X", u"a.zip", u"pw", u"x"}, u"not a size: 12X"},
      {{u"-x", u"a.zip", u"pw", u"x"}, u"unknown option -x"},
      {{u"--codepage", u"cp1251", u"a.zip", u"pw", u"x"}, u"not a code page number: cp1251"},
      {{u"--codepage=1251x", u"a.zip", u"pw", u"x"}, u"not a code page number: 1251x"},
      {{u"--codepage", u"70000", u"a.zip", u"pw", u"x"}, u"not a code page number: 70000"},
      {{u"a.zip", u"pw", u"x", u"--codepage"}, u"--codepage needs a value"},
      {{u"-j", u"0", u"a.zip", u"pw", u"x"}, u"the number of jobs must be a whole number from 1 to 1024, not 0"},
      {{u"-j", u"1025", u"a.zip", u"pw", u"x"}, u"the number of jobs must be a whole number from 1 to 1024, not 1025"},
      {{u"--jobs", u"-3", u"a.zip", u"pw", u"x"}, u"the number of jobs must be a whole number from 1 to 1024, not -3"},
      {{u"-j", u"4x", u"a.zip", u"pw", u"x"}, u"the number of jobs must be a whole number from 1 to 1024, not 4x"},
      {{u"-j", u"", u"a.zip", u"pw", u"x"}, u"the number of jobs must be a whole number from 1 to 1024, not "},
      {{u"a.zip", u"pw", u"x", u"-j"}, u"-j needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.error));
    PackArgs a;
    String error;
    EXPECT_FALSE(ParsePackArgs(c.args, a, error));
    EXPECT_EQ(error, c.error);
  }
  for (const auto& args : {std::vector<String>{u"--codepage", u"1251", u"a.zip", u"pw", u"x"},
                            std::vector<String>{u"a.zip", u"--codepage=1251", u"pw", u"x"}}) {
    PackArgs a;
    String error;
    ASSERT_TRUE(ParsePackArgs(args, a, error)) << StringToUtf8(error);
    EXPECT_EQ(a.codePage, 1251u);
  }
  // help and version need nothing else
  PackArgs a;
  String error;
  EXPECT_TRUE(ParsePackArgs({u"--help"}, a, error));
  EXPECT_TRUE(a.help);
  EXPECT_TRUE(ParsePackArgs({u"--version"}, a, error));
  EXPECT_TRUE(a.version);
}

// The upper edges are the largest 64-bit value, which passes, the next number, which overflows in
// the digits, and 17179869184G, which overflows only in the shift.
TEST(PackArgsTest, Sizes) {
  struct Case {
    String text;
    bool ok;
    uint64_t size;
  } cases[] = {
      {u"65536", true, 65536},   {u"64K", true, 65536},      {u"64k", true, 65536},
      {u"3M", true, 3u << 20},   {u"2G", true, 2ull << 30},  {u"0", true, 0},
      {u"", false, 0},           {u"K", false, 0},           {u"1.5M", false, 0},
      {u"12KB", false, 0},       {u"-1", false, 0},          {u"18446744073709551615", true, UINT64_MAX},
      {u"18446744073709551616", false, 0}, {u"17179869184G", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.text));
    // No row expects 7, so a ParseSize that returned true without storing a size would be noticed.
    uint64_t size = 7;
    EXPECT_EQ(ParseSize(c.text, size), c.ok);
    // In refused rows the 0 is only a filler.
    if (c.ok) {
      EXPECT_EQ(size, c.size);
    }
  }
}

}  // namespace
}  // namespace kv
