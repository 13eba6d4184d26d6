// The files kavrek-pack stores: each argument under its own name, a folder with every file below
// it (sorted by name, folder by folder), each with the name it is stored under and the last-write
// time and attributes it keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kv {

// A reason not to pack at all (a missing input, a name that cannot be stored, two files under
// one name); the message is shown as it is.
class PackError : public std::runtime_error {
 public:
  explicit PackError(const String& message) : std::runtime_error(StringToUtf8(message)), Message(message) {}
  String Message;
};

struct PackFile {
  String path;           // the file as the program opens it (through a link: the link's target)
  std::string name;      // the stored name: UTF-8, '/' between folders
  uint32_t dosTime = 0;  // last write, local time, MS-DOS form
  uint32_t attributes = 0;  // Windows attribute bits: read-only, hidden, system, archive
  uint64_t size = 0;        // as the file was collected
};

// The name an argument is stored under: the last part of its path, with "." and ".." parts
// resolved as text ("dir/sub/" gives "sub", "../x.txt" gives "x.txt"). Empty for a root, a drive,
// "." or a path ending in "..": a folder named so gives its files their paths below it alone.
String StoredBaseName(const String& argument);

// Collects the files named by the arguments, in argument order. Entries that are not files are
// left out with a note: links to folders (which could lead in circles) and devices, pipes or
// sockets. exclude: files never packed (the archive being replaced and its segment files).
// Throws PackError for a missing argument, a folder that cannot be read, a name that has no UTF-8
// form, or two files with the same stored name.
std::vector<PackFile> CollectFiles(const std::vector<String>& arguments, const std::vector<String>& exclude,
                                   std::vector<String>& notes);

}  // namespace kv
