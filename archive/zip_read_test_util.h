// Helpers of the directory-reader tests: reading a directory into plain values (the directories
// themselves are built byte by byte with testsupport/zip_bytes.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_read.h"
#include "testsupport/zip_bytes.h"
#include "zipformat/records.h"

namespace kv::test {

struct Listing {
  int32_t code = 0;  // ZipError of the EZipError raised, 0 for none
  String message;
  std::vector<String> names;
  std::vector<TPkHeader> headers;
  std::vector<std::pair<int32_t, String>> status;     // OnReadDirStatus calls
  std::vector<std::pair<int32_t, String>> callbacks;  // TDirStat calls
  int64_t dirOffset = 0;
  int32_t numSeg = 0;
};

// Reads the directory of zip (with workers key threads, unless 0); any exception other than
// EZipError fails the test.
Listing ReadDir(const std::filesystem::path& zip, const RawByteString& password, int32_t keyMode = 3,
                int32_t workers = 0);

// A member name with '/' written in this system's delimiter.
String Native(const std::string& utf8);

// Whether this process still holds the file open (POSIX: /proc/self/fd; Windows: the reader's
// unshared handle makes a rename fail). False where it cannot be told.
bool StillOpen(const std::filesystem::path& p);

}  // namespace kv::test
