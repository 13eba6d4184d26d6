// Test helpers: a temporary directory per test, removed afterwards, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kv::test {

// A fresh directory below the system temporary directory (or below base), removed with everything
// in it.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return FPath; }
  // The directory as program text, without a trailing delimiter.
  String str() const;
  // dir + delimiter + name, as program text (name uses '/', converted to the native delimiter).
  String file(const std::string& name) const;
  std::filesystem::path fs(const std::string& name) const { return FPath / std::filesystem::u8path(name); }

 private:
  std::filesystem::path FPath;
};

// Where a test that makes and removes many thousands of folders puts them: a memory file system
// (/dev/shm) where there is one, else the system temporary directory. A disk file system that
// discards freed blocks one at a time takes about a millisecond per removed folder.
std::filesystem::path ManyFoldersBase();

// Gives each test its own TempDir in `tmp`.
class FileSystemTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

std::filesystem::path ToPath(const String& s);
String FromPath(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& data);
void WriteFile(const std::filesystem::path& p, const std::string& data);
std::vector<uint8_t> ReadFile(const std::filesystem::path& p);
std::vector<uint8_t> Bytes(const std::string& s);
// The names of the files in dir that this process has open, under the names they were created
// with: a temporary file removed from its folder right after it was opened (POSIX) is still
// listed (Linux: read from /proc/self/fd). Elsewhere: the entries of dir.
std::vector<std::string> FilesInUse(const std::filesystem::path& dir);
// The source folder of the project (for fixtures in <folder>/testdata/).
std::filesystem::path SourceDir();

}  // namespace kv::test
