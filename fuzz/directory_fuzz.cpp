// The directory reader on arbitrary archive files: TZipRead::ReadDirectory over a temporary file,
// with and without a password, in every key mode, and, for part of the inputs, with the same bytes
// as a first segment file beside it (so the split-archive paths read something too).
//
// Checks: the only exception is the archive error, with one of the directory read's codes (and
// the name-decryption code only when a password was given); the progress callback sees the
// indexes 0, 1, 2, ... once each and the member list holds exactly the entries it saw; the names
// carry no separator of the other system; the list's accessors agree with it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/zip_read.h"
#include "fs/paths.h"
#include "fuzz/fuzz_support.h"
#include "zipformat/format.h"
#include "zipformat/records.h"
#include "zipformat/zip_error.h"

using namespace kv;

namespace {

std::vector<String> g_seen;

void OnEntry(int32_t n, const String& name) {
  KV_FUZZ_CHECK(n == static_cast<int32_t>(g_seen.size()));
  g_seen.push_back(name);
}

bool IsDirectoryReadCode(int32_t code) {
  switch (code) {
    case kZipErrRead:
    case kZipErrNoPassword:
    case kZipErrBadRecord:
    case kZipErrMethod:
    case kZipErrSegment:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz::Input in(data, size);
  const uint8_t options = in.Byte();
  const bool withPassword = (options & 1) != 0;
  const int32_t keyMode = (options >> 1) & 3;
  const bool withSegment = (options & 8) != 0;
  const std::vector<uint8_t> bytes = in.Rest();

  const auto dir = fuzz::ScratchDir();
  fuzz::WriteBytes(dir / "dir.zip", bytes.data(), bytes.size());
  std::error_code ec;
  std::filesystem::remove(dir / "dir.z01", ec);
  if (withSegment) fuzz::WriteBytes(dir / "dir.z01", bytes.data(), bytes.size());

  TZipRead zip(fuzz::ToText(dir / "dir.zip"), withPassword ? RawByteString(fuzz::kPassword) : RawByteString(), keyMode,
               65536);
  g_seen.clear();
  try {
    zip.ReadDirectory(&OnEntry);
  } catch (const EZipError& e) {
    const int32_t code = e.ZipError & ~kZipErrorFlag;
    KV_FUZZ_CHECK((e.ZipError & kZipErrorFlag) != 0);
    KV_FUZZ_CHECK(IsDirectoryReadCode(code));
    if (!withPassword) KV_FUZZ_CHECK(code != kZipErrNoPassword);
  }

  const TStringList& list = zip.Directory();
  KV_FUZZ_CHECK(list.Count() == static_cast<int32_t>(g_seen.size()));
  for (int32_t i = 0; i < list.Count(); ++i) {
    KV_FUZZ_CHECK(list.Strings(i) == g_seen[static_cast<size_t>(i)]);
    KV_FUZZ_CHECK(zip.Filename(i) == list.Strings(i));
    KV_FUZZ_CHECK(list.Strings(i).find(OtherPathDelim) == String::npos);
    const auto* header = static_cast<const TPkHeader*>(list.Objects(i));
    KV_FUZZ_CHECK(header != nullptr);
    KV_FUZZ_CHECK(zip.IsEncrypted(i) == ((header->GpFlag & kFlagEncrypted) != 0));
    KV_FUZZ_CHECK(header->CompMethod == 0 || header->CompMethod == 8 || header->CompMethod == 99);
  }
  KV_FUZZ_CHECK(zip.Filename(-1).empty() && zip.Filename(list.Count()).empty());
  KV_FUZZ_CHECK(!zip.IsEncrypted(-1) && !zip.IsEncrypted(list.Count()));
  return 0;
}
