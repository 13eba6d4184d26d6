// The whole extraction of an arbitrary single-file archive, as the unpacking run does it: read the
// directory, then for every member form its place below a temporary destination directory, skip
// it unless it stays inside, walk and make its folders without following links and extract it
// into them, refusing overlapping members. With and without a password, in every key mode, with
// the run's block size or a small one, for the encrypted members only (as the run) or for all.
//
// Checks:
//   - the only exception is the archive error;
//   - a member reported as extracted holds exactly the data its local header and stored bytes
//     describe, as zlib and the encryption layer give them when driven directly (decrypted, then
//     inflated unless stored before encryption; inflated; or copied), and a plain member's data
//     match its CRC; no more than its declared size; its local header gives the directory's sizes
//     unless the directory gives 0 and 0;
//   - no two extracted members share a byte, from the local header to the end of the data;
//   - an encrypted member's output is whole: a deflate stream that ended with its final block,
//     exactly its declared size (the directory's), and for AE-1 its CRC;
//   - a member the directory calls encrypted is extracted only when its local header says so as
//     well, that is only after it authenticated;
//   - nothing exists outside the destination directory afterwards, nothing is left behind in the
//     temporary directory, and no staging file is left in the destination.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/zip_read.h"
#include "cli/unpack_run.h"
#include "crypto/crc32.h"
#include "crypto/encryption.h"
#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "fuzz/fuzz_support.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "zipformat/format.h"
#include "zipformat/probe.h"
#include "zipformat/records.h"
#include "zipformat/zip_error.h"

using namespace kv;
namespace fsys = std::filesystem;

namespace {

// Members that inflate to more than this are not compared.
constexpr size_t kOutputCap = 64u << 20;

using Bytes = std::vector<uint8_t>;

// Raw inflate of all of data as zlib gives it: up to the end of the deflate data or of the input
// (with whole: only a stream that ends with its final block counts); nothing when zlib reports
// damage.
std::optional<Bytes> InflateAll(const uint8_t* data, size_t size, bool whole = false) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  Bytes out;
  Bytes chunk(65536);
  std::optional<Bytes> result;
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    if (r == Z_STREAM_END || r == Z_BUF_ERROR || (r == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      if (r == Z_STREAM_END || !whole) result = std::move(out);
      break;
    }
    if (r < 0 || out.size() > kOutputCap) break;
  }
  inflateEnd(&z);
  return result;
}

// What extracting the member whose local header starts at offset must give, derived without the
// reader: nothing when it cannot succeed (or is too big to compare).
std::optional<Bytes> ExpectedData(const Bytes& archive, const TPkHeader& header) {
  if (header.Offset < 0 || static_cast<uint64_t>(header.Offset) >= archive.size()) return std::nullopt;
  TMemoryStream s;
  s.Data() = archive;
  s.SetPosition(header.Offset);
  TZipFileInfo info;
  if (!ReadLocalHeader(s, info)) return std::nullopt;
  if (info.Flag & kFlagDataDescriptor) {
    info.Crc = header.CRC;
    info.CSize = header.CSize;
    info.USize = header.USize;
  }
  // Unless the directory gives no sizes (0 and 0), the local header must give the same.
  if (!(header.CSize == 0 && header.USize == 0) && (info.CSize != header.CSize || info.USize != header.USize))
    return std::nullopt;
  const int64_t start = s.Position();
  const int64_t available = static_cast<int64_t>(archive.size()) - start;
  if (info.Flag & kFlagEncrypted) {
    // The member's own key mode (a value outside 1..3 picks one by the password's length).
    TEncryption enc(fuzz::kPassword, info.KeyMode, 65536);
    TMemoryStream plain;
    if (!enc.DecryptStream(s, &plain, info.CSize, false)) return std::nullopt;
    // Stored before encryption: the authentic bytes as they are; otherwise their inflated form,
    // which must reach the end of the deflate data. Either way exactly the declared size, and the
    // CRC of an AE-1 member.
    std::optional<Bytes> out = info.AesMethod == 0 ? plain.Data()
                                                    : InflateAll(plain.Memory(), static_cast<size_t>(plain.Size()), true);
    if (!out || (info.SizesDeclared() && static_cast<int64_t>(out->size()) != info.USize)) return std::nullopt;
    if (info.AesVersion == 1 && UpdateCrc32(0, out->data(), static_cast<uint32_t>(out->size())) != info.Crc)
      return std::nullopt;
    return out;
  }
  if (info.Method == 8) {
    const int64_t length = info.CSize > 0 ? std::min(info.CSize, available) : available;
    auto out = InflateAll(archive.data() + start, static_cast<size_t>(length));
    if (out && UpdateCrc32(0, out->data(), static_cast<uint32_t>(out->size())) != info.Crc) return std::nullopt;
    return out;
  }
  if (info.USize < 0 || info.USize > available) return std::nullopt;
  Bytes out(archive.begin() + start, archive.begin() + start + info.USize);
  if (UpdateCrc32(0, out.data(), static_cast<uint32_t>(out.size())) != info.Crc) return std::nullopt;
  return out;
}

// What the member's local header itself says (flags and uncompressed size); 0 when unreadable.
TZipFileInfo LocalInfo(const Bytes& archive, const TPkHeader& header) {
  TZipFileInfo info;
  if (header.Offset < 0 || static_cast<uint64_t>(header.Offset) >= archive.size()) return info;
  TMemoryStream s;
  s.Data() = archive;
  s.SetPosition(header.Offset);
  if (!ReadLocalHeader(s, info)) return TZipFileInfo{};
  return info;
}
// What the member takes in the archive: from its local header over name and extra field to the end
// of the stored bytes it is read from.
std::pair<int64_t, int64_t> Span(const Bytes& archive, const TPkHeader& header) {
  TMemoryStream s;
  s.Data() = archive;
  s.SetPosition(header.Offset);
  TZipFileInfo info;
  KV_FUZZ_CHECK(ReadLocalHeader(s, info));
  const int64_t csize = (info.Flag & kFlagDataDescriptor) ? header.CSize : info.CSize;
  return {header.Offset, s.Position() + csize};
}

uint16_t LocalFlag(const Bytes& archive, const TPkHeader& header) { return LocalInfo(archive, header).Flag; }
int64_t LocalUSize(const Bytes& archive, const TPkHeader& header) { return LocalInfo(archive, header).USize; }

Bytes ReadAll(const fsys::path& p) {
  Bytes out;
  std::FILE* f = std::fopen(p.string().c_str(), "rb");
  KV_FUZZ_CHECK(f != nullptr);
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

std::set<std::string> TempEntries(const fsys::path& temp, const fsys::path& scratch) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fsys::directory_iterator(temp, ec); !ec && it != fsys::directory_iterator(); it.increment(ec))
    if (it->path() != scratch) out.insert(it->path().filename().string());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz::Input in(data, size);
  const uint8_t options = in.Byte();
  const bool withPassword = (options & 1) != 0;
  const int32_t keyMode = (options >> 1) & 3;
  const bool allMembers = (options & 8) != 0;
  const int32_t bufferSize = (options & 16) ? 4096 : 524288;
  const Bytes archive = in.Rest();

  const fsys::path scratch = fuzz::ScratchDir();
  const fsys::path temp = fsys::u8path(StringToUtf8(GetTempDir()));
  const std::set<std::string> tempBefore = TempEntries(temp, scratch);
  fuzz::WriteBytes(scratch / "x.zip", archive.data(), archive.size());
  // The destination lies a few levels down, so that names that climb out of it land somewhere
  // this target can see.
  const fsys::path root = scratch / "root";
  const fsys::path dest = root / "a" / "b" / "dest";
  fuzz::RemoveTree(root);
  fsys::create_directories(dest);
  const String destText = fuzz::ToText(dest);

  {
    TZipRead zip(fuzz::ToText(scratch / "x.zip"), withPassword ? RawByteString(fuzz::kPassword) : RawByteString(),
                 keyMode, bufferSize);
    try {
      zip.ReadDirectory(nullptr);
    } catch (const EZipError&) {
      // The run stops here; the members listed so far are still tried, as a caller of the
      // reader may.
    }
    zip.SetRefuseOverlaps(true);
    TDestFolder destination;
    KV_FUZZ_CHECK(destination.Open(destText) == 0);
    const TStringList& list = zip.Directory();
    std::vector<std::pair<int64_t, int64_t>> taken;  // spans of the members extracted so far
    for (int32_t i = 0; i < list.Count(); ++i) {
      const auto& header = *static_cast<const TPkHeader*>(list.Objects(i));
      if (!allMembers && !(header.GpFlag & kFlagEncrypted)) continue;
      const String file = JoinPath(destText, list.Strings(i));
      TMemberPlace place;
      if (!PlaceInDirectory(destText, file, place)) continue;
      if (list.Strings(i).find(u'\0') != String::npos || FullPathTooLong(ExpandFileName(file))) continue;
      TDestFolder folder;
      if (destination.OpenPath(place.Folder, true, folder) != 0) continue;
      bool extracted = false;
      try {
        zip.ExtractToFolder(i, folder, place.Name, file, false);
        extracted = true;
      } catch (const EZipError& e) {
        KV_FUZZ_CHECK((e.ZipError & kZipErrorFlag) != 0);
      }
      if (extracted) {
        const std::optional<Bytes> expected = ExpectedData(archive, header);
        KV_FUZZ_CHECK(expected.has_value());
        const Bytes written = ReadAll(fsys::u8path(StringToUtf8(file)));
        KV_FUZZ_CHECK(written == *expected);
        KV_FUZZ_CHECK(static_cast<int64_t>(written.size()) <= std::max<int64_t>(header.USize, LocalUSize(archive, header)));
        // an encrypted member gives exactly the size its directory entry shows
        if ((header.GpFlag & kFlagEncrypted) && !header.IsDir)
          KV_FUZZ_CHECK(static_cast<int64_t>(written.size()) == header.USize);
        if (header.GpFlag & kFlagEncrypted) KV_FUZZ_CHECK(LocalFlag(archive, header) & kFlagEncrypted);
        // no byte of the archive, headers included, serves two extracted members
        const auto span = Span(archive, header);
        for (const auto& other : taken) KV_FUZZ_CHECK(span.second <= other.first || other.second <= span.first);
        taken.push_back(span);
      }
    }
  }

  // Only the destination's own folders and what lies below the destination may exist, and no
  // staging file is left.
  for (const std::string& entry : fuzz::ListTree(root)) {
    const bool ancestor = entry == "a" || entry == "a/b" || entry == "a/b/dest";
    KV_FUZZ_CHECK(ancestor || entry.rfind("a/b/dest/", 0) == 0);
    KV_FUZZ_CHECK(entry.find(StringToUtf8(kStagingPrefix)) == std::string::npos);
  }
  KV_FUZZ_CHECK(TempEntries(temp, scratch) == tempBefore);
  fuzz::RemoveTree(root);
  return 0;
}
