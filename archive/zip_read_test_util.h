// Helpers of the directory-reader tests: reading a directory into plain values, and central
// directories built byte by byte for the cases the writer cannot make.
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

// Reads the directory of zip; any exception other than EZipError fails the test.
Listing ReadDir(const std::filesystem::path& zip, const RawByteString& password, int32_t keyMode = 3);

// A member name with '/' written in this system's delimiter.
String Native(const std::string& utf8);

struct CentralSpec {
  uint16_t version = 20;
  uint16_t flag = 0;
  uint16_t method = 0;
  uint32_t time = 0x58B16456;
  uint32_t crc = 0;
  uint32_t csize = 0;
  uint32_t usize = 0;
  std::string name = "a.txt";
  Bytes_t extra;
  std::string comment;
  uint16_t disk = 0;
  uint32_t attr = 0x20;
  uint32_t offset = 0;
};
Bytes_t CentralHeader(const CentralSpec& s);

// central headers at offset 0, then a ZIP64 end record and locator (when zip64) and the end record.
struct DirArchiveSpec {
  std::vector<CentralSpec> entries;
  bool zip64 = false;
  uint32_t thisDisk = 0;
  uint32_t dirDisk = 0;
  uint64_t dirOffset = 0;
  int64_t count = -1;  // -1: the number of entries
};
Bytes_t DirArchive(const DirArchiveSpec& s);

// Whether this process still holds the file open (POSIX: /proc/self/fd; Windows: the reader's
// unshared handle makes a rename fail). False where it cannot be told.
bool StillOpen(const std::filesystem::path& p);

}  // namespace kv::test
