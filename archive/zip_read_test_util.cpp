#include "archive/zip_read_test_util.h"

#include "fs/paths.h"
#include "testsupport/temp_dir.h"

namespace kv::test {

namespace {
// RecordCallback has no context parameter, so its destination is held here; ReadDir sets it before
// ReadDirectory, and overlapping reads would share it.
std::vector<std::pair<int32_t, String>>* gCallbacks = nullptr;
void RecordCallback(int32_t n, const String& s) { gCallbacks->emplace_back(n, s); }
}  // namespace

Listing ReadDir(const std::filesystem::path& zip, const RawByteString& password, int32_t keyMode, int32_t workers) {
  Listing l;
  TZipRead r(FromPath(zip), password, keyMode, 0);
  if (workers > 0) r.SetWorkers(workers);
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

bool StillOpen(const std::filesystem::path& p) {
  std::error_code ec;
#ifdef _WIN32
  std::filesystem::path moved = p;
  moved += ".moved";
  std::filesystem::rename(p, moved, ec);
  if (ec) return true;
  // Puts the name back, so a probe that finds the file closed leaves it in place.
  std::filesystem::rename(moved, p, ec);
  return false;
#else
  const std::filesystem::path fds("/proc/self/fd");
  if (!std::filesystem::exists(fds, ec)) return false;
  const auto target = std::filesystem::canonical(p, ec);
  for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
    // A separate error code keeps one unreadable link from disturbing the iteration's own.
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2) == target) return true;
  }
  return false;
#endif
}

}  // namespace kv::test
