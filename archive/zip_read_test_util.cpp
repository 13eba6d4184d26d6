#include "archive/zip_read_test_util.h"

#include "fs/paths.h"
#include "testsupport/temp_dir.h"

namespace kv::test {

namespace {
std::vector<std::pair<int32_t, String>>* gCallbacks = nullptr;
void RecordCallback(int32_t n, const String& s) { gCallbacks->emplace_back(n, s); }
}  // namespace

Listing ReadDir(const std::filesystem::path& zip, const RawByteString& password, int32_t keyMode) {
  Listing l;
  TZipRead r(FromPath(zip), password, keyMode, 0);
  r.SetOnReadDirStatus([&](int32_t n, const String& s) {
    // the status event comes first, then the plain callback
    EXPECT_EQ(l.status.size(), l.callbacks.size());
    l.status.emplace_back(n, s);
  });
  gCallbacks = &l.callbacks;
  try {
    r.ReadDirectory(&RecordCallback);
  } catch (const EZipError& e) {
    l.code = e.ZipError;
    l.message = e.Message();
    EXPECT_EQ(e.SysErrorMsg, u"");
  }
  gCallbacks = nullptr;
  for (int32_t i = 0; i < r.Directory().Count(); ++i) {
    l.names.push_back(r.Directory().Strings(i));
    l.headers.push_back(*static_cast<const TPkHeader*>(r.Directory().Objects(i)));
  }
  l.dirOffset = r.DirectoryOffset();
  l.numSeg = r.NumberOfSegments();
  return l;
}

String Native(const std::string& utf8) {
  String s = Utf8ToString(utf8);
  for (auto& c : s) {
    if (c == u'/') c = PathDelim;
  }
  return s;
}

Bytes_t CentralHeader(const CentralSpec& s) {
  Bytes_t b;
  PutLE32(b, 0x02014b50);
  PutLE16(b, 0x003F);
  PutLE16(b, s.version);
  PutLE16(b, s.flag);
  PutLE16(b, s.method);
  PutLE32(b, s.time);
  PutLE32(b, s.crc);
  PutLE32(b, s.csize);
  PutLE32(b, s.usize);
  PutLE16(b, static_cast<uint16_t>(s.name.size()));
  PutLE16(b, static_cast<uint16_t>(s.extra.size()));
  PutLE16(b, static_cast<uint16_t>(s.comment.size()));
  PutLE16(b, s.disk);
  PutLE16(b, 0);
  PutLE32(b, s.attr);
  PutLE32(b, s.offset);
  Append(b, s.name);
  Append(b, s.extra);
  Append(b, s.comment);
  return b;
}

Bytes_t DirArchive(const DirArchiveSpec& s) {
  Bytes_t b;
  for (const auto& e : s.entries) Append(b, CentralHeader(e));
  const uint64_t size = b.size();
  const uint64_t count = s.count >= 0 ? static_cast<uint64_t>(s.count) : s.entries.size();
  if (s.zip64) {
    const uint64_t at = b.size();
    PutLE32(b, 0x06064b50);
    PutLE64(b, 44);
    PutLE16(b, 0x003F);
    PutLE16(b, 45);
    PutLE32(b, s.thisDisk);
    PutLE32(b, s.dirDisk);
    PutLE64(b, count);
    PutLE64(b, count);
    PutLE64(b, size);
    PutLE64(b, s.dirOffset);
    Append(b, Zip64Locator(at, s.thisDisk + 1));
    Append(b, EndRecord(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
  } else {
    Append(b, EndRecord(static_cast<uint16_t>(s.thisDisk), static_cast<uint16_t>(s.dirDisk),
                        static_cast<uint16_t>(count), static_cast<uint32_t>(size), static_cast<uint32_t>(s.dirOffset)));
  }
  return b;
}

bool StillOpen(const std::filesystem::path& p) {
  std::error_code ec;
#ifdef _WIN32
  std::filesystem::path moved = p;
  moved += ".moved";
  std::filesystem::rename(p, moved, ec);
  if (ec) return true;
  std::filesystem::rename(moved, p, ec);
  return false;
#else
  const std::filesystem::path fds("/proc/self/fd");
  if (!std::filesystem::exists(fds, ec)) return false;
  const auto target = std::filesystem::canonical(p, ec);
  for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2) == target) return true;
  }
  return false;
#endif
}

}  // namespace kv::test
