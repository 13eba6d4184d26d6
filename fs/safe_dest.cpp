#include "fs/safe_dest.h"

#include <deque>
#include <optional>
#include <random>
#include <set>

#include "fs/file_times.h"
#include "fs/paths.h"
#include "fs/staging_list.h"
#include "platform/errors.h"
#include "platform/exceptions.h"

namespace kv {

namespace {

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameAscii(std::u16string_view s, std::u16string_view upper) {
  if (s.size() != upper.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (AsciiUpper(s[i]) != upper[i]) return false;
  return true;
}

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 (the superscript digits 1-3 count as digits there).
bool IsDeviceName(std::u16string_view base) {
  if (base.size() == 3) return SameAscii(base, u"CON") || SameAscii(base, u"PRN") || SameAscii(base, u"AUX") ||
                               SameAscii(base, u"NUL");
  if (base.size() != 4 || !(SameAscii(base.substr(0, 3), u"COM") || SameAscii(base.substr(0, 3), u"LPT")))
    return false;
  const char16_t d = base[3];
  return (d >= u'1' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
}

struct TStagingList {
  std::mutex Lock;
  std::set<TStagingFile*> Files;
};

// Never destroyed: a worker thread may still release its staging file while the process ends.
TStagingList& StagingList() {
  static TStagingList* list = new TStagingList;
  return *list;
}

std::mt19937_64& NameGenerator() {
  thread_local std::mt19937_64 generator{(static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()};
  return generator;
}

}  // namespace

bool IsValidWindowsComponent(const String& component) {
  if (component.empty()) return false;
  for (const char16_t c : component) {
    if (c < 0x20) return false;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*': case u'/': case u'\\':
        return false;
      default: break;
    }
  }
  // the system would drop a trailing dot or space; this also refuses "." and ".."
  if (component.back() == u'.' || component.back() == u' ') return false;
  // a device name stays one with any extension and with spaces before it ("nul .txt")
  size_t end = component.find(u'.');
  if (end == String::npos) end = component.size();
  while (end > 0 && component[end - 1] == u' ') --end;
  return !IsDeviceName(std::u16string_view(component).substr(0, end));
}

bool IsPlainMemberName(const String& relativeName) {
#ifdef _WIN32
  size_t start = 0;
  for (size_t i = 0; i <= relativeName.size(); ++i) {
    if (i < relativeName.size() && !IsPathDelimChar(relativeName[i])) continue;
    // empty components (doubled or trailing delimiters) create nothing
    if (i > start && !IsValidWindowsComponent(relativeName.substr(start, i - start))) return false;
    start = i + 1;
  }
  return true;
#else
  (void)relativeName;
  return true;
#endif
}

std::unique_lock<std::mutex> LockStagingList() { return std::unique_lock<std::mutex>(StagingList().Lock); }

void AddStagingFile(TStagingFile* file) { StagingList().Files.insert(file); }

bool TakeStagingFile(TStagingFile* file) { return StagingList().Files.erase(file) != 0; }

String NextStagingName() {
  return String(kStagingPrefix) + IntToHex(NameGenerator()() & 0xFFFFFFFFu, 8);
}

void SeedStagingNames(uint64_t seed) { NameGenerator().seed(seed); }

TDestFolder::TDestFolder() = default;
TDestFolder::~TDestFolder() = default;
TDestFolder::TDestFolder(TDestFolder&& other) noexcept = default;
TDestFolder& TDestFolder::operator=(TDestFolder&& other) noexcept = default;

TStagingFile::~TStagingFile() { Discard(); }

int32_t TStagingFile::Read(void*, int32_t) { return 0; }

int32_t TStagingFile::Write(const void* Buffer, int32_t Count) {
  const int32_t n = FileWriteH(Handle(), Buffer, Count);
  // read the last error now: building the exception may overwrite it
  if (n < 0) throw EWriteFileStreamError(static_cast<int32_t>(GetLastOsError()));
  return n;
}

int64_t TStagingFile::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FileSeekH(Handle(), Offset, static_cast<int>(Origin));
}

void TStagingFile::SetSize(int64_t NewSize) {
  if (!FileTruncateH(Handle(), NewSize)) throw EWriteFileStreamError(static_cast<int32_t>(GetLastOsError()));
  if (Position() > NewSize) SetPosition(NewSize);
}

uint32_t TStagingFile::Release(const String& name) {
  uint32_t unused = 0;
  return ReleaseAs(name, nullptr, unused);
}

uint32_t TStagingFile::Release(const String& name, uint32_t attributes, uint32_t& attributesError) {
  attributesError = 0;
  return ReleaseAs(name, &attributes, attributesError);
}

uint32_t TStagingFile::SetDosDateTime(uint32_t dosDateTime) {
  if (Handle() == kInvalidHandle) {
    SetLastOsError(kErrorInvalidHandle);
    return kErrorInvalidHandle;
  }
  return FileSetDosDateH(Handle(), dosDateTime);
}

uint32_t TStagingFile::ReleaseAs(const String& name, const uint32_t* attributes, uint32_t& attributesError) {
  const auto lock = LockStagingList();
  if (Handle() == kInvalidHandle) {
    SetLastOsError(kErrorInvalidHandle);
    return kErrorInvalidHandle;
  }
  if (!TakeStagingFile(this)) {
    // removed by DiscardAllStagingFiles: nothing to move, the file goes with its handle
    CloseHandles();
    SetLastOsError(kErrorOperationAborted);
    return kErrorOperationAborted;
  }
  return MoveToName(name, attributes, attributesError);
}

void TStagingFile::Discard() {
  const auto lock = LockStagingList();
  if (TakeStagingFile(this)) CloseAndRemove();
  // released, discarded before, or removed by DiscardAllStagingFiles: only what is open is closed
  CloseHandles();
}

namespace {

// The folders a removal walk holds: those of the path walked last, the deepest kRemovalWindow of
// them, so that the parent of the next folder to remove (usually the one just removed's parent)
// is at hand.
class TRemovalWalk {
 public:
  TRemovalWalk(THandle base) : FBase(base) {}
  ~TRemovalWalk() { Drop(0); }
  TRemovalWalk(const TRemovalWalk&) = delete;
  TRemovalWalk& operator=(const TRemovalWalk&) = delete;

  // The folder at path (components below the base), reached from what is held, or from the base
  // again; kInvalidHandle when a component is missing or no plain folder.
  THandle Reach(const std::vector<String>& path) {
    size_t common = 0;
    while (common < path.size() && common < FWalked.size() && FWalked[common] == path[common]) ++common;
    Drop(common);
    // the deepest folder held is now that of path[0..common), or none is held below the base
    if (FHeld.empty() && !FWalked.empty()) FWalked.clear();
    THandle current = FHeld.empty() ? FBase : FHeld.back();
    for (size_t depth = FWalked.size(); depth < path.size(); ++depth) {
      const THandle next = OpenFolderBelow(current, path[depth]);
      if (next == kInvalidHandle) return kInvalidHandle;
      FWalked.push_back(path[depth]);
      FHeld.push_back(next);
      if (FHeld.size() > kRemovalWindow) {
        CloseFolderBelow(FHeld.front());
        FHeld.pop_front();
      }
      current = next;
    }
    return current;
  }

 private:
  THandle FBase;
  std::vector<String> FWalked;  // the components walked from the base
  std::deque<THandle> FHeld;    // the folders of the deepest of them, the last one deepest

  // Lets go of the folders from depth on (those of FWalked[depth..]).
  void Drop(size_t depth) {
    while (FWalked.size() > depth) {
      if (!FHeld.empty()) {
        CloseFolderBelow(FHeld.back());
        FHeld.pop_back();
      }
      FWalked.pop_back();
    }
  }
};

// The components of relative (split at the delimiters; empty ones and "." skipped); false for
// one that climbs.
bool SplitBelow(std::u16string_view relative, std::vector<String>& components) {
  components.clear();
  size_t start = 0;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && !IsPathDelimChar(relative[i])) continue;
    const std::u16string_view c = relative.substr(start, i - start);
    start = i + 1;
    if (c.empty() || c == u".") continue;
    if (c == u"..") return false;
    components.emplace_back(c);
  }
  return true;
}

}  // namespace

void RemoveMadeFolders(const TDestFolder& base, const String& prefix, const TMadeFolders& made) {
  if (!base.IsOpen()) return;
  const THandle root = HeldFolderHandle(base);
  const uint64_t volume = HeldFolderVolume(root);
  TRemovalWalk walk(root);
  std::vector<String> components;
  // Windows takes '/' as a delimiter as well: both texts with the system's own
  const auto native = [](String text) {
    for (char16_t& c : text)
      if (IsPathDelimChar(c)) c = PathDelim;
    return text;
  };
  const String start = native(prefix);
  // Made after its parent, so the reverse order is deepest first. A folder that stays keeps every
  // folder it is in from being empty: those are not tried, so a deep chain that cannot go costs
  // no attempt per level.
  std::optional<size_t> stays;
  for (size_t folder = made.size(); folder-- > 0;) {
    if (stays && made.Inside(*stays, folder)) continue;
    const String path = native(made[folder]);
    bool removed = false;
    if (made.Identity(folder).Known() && path.size() > start.size() && PathStartsWith(path, start) &&
        SplitBelow(std::u16string_view(path).substr(start.size()), components) && !components.empty()) {
      const String name = std::move(components.back());
      components.pop_back();
      const THandle parent = walk.Reach(components);
      removed = parent != kInvalidHandle && RemoveFolderBelow(parent, name, made.Identity(folder), volume);
    }
    if (!removed) stays = folder;
  }
}

void DiscardAllStagingFiles() {
  const auto lock = LockStagingList();
  for (TStagingFile* file : StagingList().Files) file->RemoveForInterrupt();
  StagingList().Files.clear();
}

}  // namespace kv
