/*
 * Answers the property-set calls on a system without property sets: reading and writing come down
 * to whether the file can be found, with errno turned into an HRESULT. Values are blocks of zero
 * bytes that are copied but never interpreted. Library loading stands apart and goes to dlopen.
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fs/file_props.h"
#include "platform/errors.h"

namespace kv {

namespace {

// Whether a file is there to hold property sets; the HRESULT the structured storage would give.
uint32_t CheckStorageFile(const String& fileName) {
  if (fileName.find(u'\0') != String::npos) return kSTG_E_INVALIDNAME;
  struct stat st;
  if (::stat(StringToUtf8(fileName).c_str(), &st) == 0) return 0;
  switch (errno) {
    // A missing parent folder lands here as well; ENOTDIR means that something along the path is
    // not a folder.
    case ENOENT: return kSTG_E_FILENOTFOUND;
    case ENOTDIR: return kSTG_E_PATHNOTFOUND;
    case EACCES: return kSTG_E_ACCESSDENIED;
    default: return HResultFromWin32(ErrnoToWinError(errno));
  }
}

}  // namespace

TPropVariant::TPropVariant() noexcept { std::memset(FData, 0, sizeof FData); }
TPropVariant::~TPropVariant() = default;
// The bytes hold no pointers to owned memory, so a plain copy is complete and the destructor has
// nothing to release.
TPropVariant::TPropVariant(const TPropVariant& other) { std::memcpy(FData, other.FData, sizeof FData); }
TPropVariant& TPropVariant::operator=(const TPropVariant& other) {
  // Self-assignment makes source and destination the same block, which memcpy does not allow.
  std::memmove(FData, other.FData, sizeof FData);
  return *this;
}
TPropVariant::TPropVariant(TPropVariant&& other) noexcept { std::memcpy(FData, other.FData, sizeof FData); }
TPropVariant& TPropVariant::operator=(TPropVariant&& other) noexcept {
  std::memmove(FData, other.FData, sizeof FData);
  return *this;
}
uint16_t TPropVariant::VarType() const noexcept { return 0; }

uint32_t GetFileSummary(const String& fileName, TFileSummary& summary) {
  summary.clear();
  return CheckStorageFile(fileName);
}

uint32_t SetFileSummary(const String& fileName, const TFileSummary& summary) {
  // Comes before the file check, so writing nothing succeeds even for a missing file.
  if (summary.empty()) return 0;
  return CheckStorageFile(fileName);
}

uintptr_t LoadLibraryQuiet(const String& name, uint32_t /*errorMode*/) {
  if (name.find(u'\0') != String::npos) return 0;
  // RTLD_NOW makes a library with unresolved symbols fail here and not at its first call; a null
  // handle becomes 0.
  return reinterpret_cast<uintptr_t>(::dlopen(StringToUtf8(name).c_str(), RTLD_NOW | RTLD_LOCAL));
}

}  // namespace kv
