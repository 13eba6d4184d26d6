#include "fs/safe_dest.h"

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

void DiscardAllStagingFiles() {
  const auto lock = LockStagingList();
  for (TStagingFile* file : StagingList().Files) file->RemoveForInterrupt();
  StagingList().Files.clear();
}

}  // namespace kv
