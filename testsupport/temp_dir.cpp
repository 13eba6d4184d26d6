/*
 * Gives tests a private folder, made on construction and deleted on destruction, plus helpers that
 * turn program text into paths, write and read whole files and list the files held open in a
 * folder. Paths cross to and from program text as UTF-16, through FromPath and ToPath. Cleanup and
 * probing use the error_code overloads, so a failed file system call there does not throw.
 */
#include "testsupport/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

namespace kv::test {

namespace fsys = std::filesystem;

TempDir::TempDir() : TempDir(fsys::temp_directory_path()) {}

TempDir::TempDir(const fsys::path& base) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    fsys::path candidate = base /
                           ("kv-test-" + std::to_string(rd()) + "-" + std::to_string(stamp % 1000000) + "-" +
                            std::to_string(counter++));
    std::error_code ec;
    // create_directory returns true only when it made the folder itself, so a name that exists
    // already sends the loop round again with the next counter value.
    if (fsys::create_directory(candidate, ec)) {
      FPath = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files must become writable before they can be removed on Windows.
  for (auto it = fsys::recursive_directory_iterator(FPath, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
  }
  fsys::remove_all(FPath, ec);
}

String TempDir::str() const { return FromPath(FPath); }

String TempDir::file(const std::string& name) const { return FromPath(fs(name).make_preferred()); }

fsys::path ManyFoldersBase() {
#ifdef __linux__
  std::error_code ec;
  const fsys::path shm = "/dev/shm";
  if (fsys::is_directory(shm, ec)) {
    // An existing /dev/shm may still refuse writes, so making a probe folder decides; if that
    // fails, the system temporary directory is used.
    const fsys::path probe = shm / ("kv-probe-" + std::to_string(std::random_device{}()));
    if (fsys::create_directory(probe, ec)) {
      fsys::remove(probe, ec);
      return shm;
    }
  }
#endif
  return fsys::temp_directory_path();
}

std::filesystem::path ToPath(const String& s) {
  return fsys::path(std::u16string(s)).make_preferred();
}

String FromPath(const std::filesystem::path& p) { return p.u16string(); }

void WriteFile(const fsys::path& p, const std::vector<uint8_t>& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteFile(const fsys::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives an empty vector, just as an empty one does.
std::vector<uint8_t> ReadFile(const fsys::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<std::string> FilesInUse(const fsys::path& dir) {
  std::vector<std::string> names;
#ifdef __linux__
  // An open file's link in /proc/self/fd names it, with " (deleted)" once it has no name.
  const std::string prefix = fsys::canonical(dir).string() + "/";
  const std::string deleted = " (deleted)";
  std::error_code ec;
  // There is one link per descriptor, so a file opened twice is listed twice.
  for (const auto& e : fsys::directory_iterator("/proc/self/fd", ec)) {
    std::string target = fsys::read_symlink(e.path(), ec).string();
    // Pipes and sockets link to names such as pipe:[123], which lack the folder prefix and are
    // skipped.
    if (ec || target.rfind(prefix, 0) != 0) continue;
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
      target.resize(target.size() - deleted.size());
    const std::string name = target.substr(prefix.size());
    // What is left holds a '/' when the file lies in a subfolder: with dir /tmp/x, /tmp/x/a counts
    // and /tmp/x/s/b does not.
    if (name.find('/') == std::string::npos) names.push_back(name);
  }
#else
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename().string());
#endif
  return names;
}

fsys::path SourceDir() { return fsys::u8path(KAVREK_SOURCE_DIR); }

}  // namespace kv::test
