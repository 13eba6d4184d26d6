/*
 * Builds test input for the workers and observes what they do with it. Generators make seeded
 * plain bytes, which can be wrapped as stored deflate blocks or encrypted, and the info builders
 * describe such bytes as archive members. The stream classes and the progress log then inject
 * write failures or record reads, destruction and progress.
 */
#include "workers/member_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "platform/exceptions.h"
#include "zipformat/write_streams.h"

namespace kv::test {

ByteVec Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  ByteVec b(n);
  // Five different letters only, so deflate can shrink the data; one seed gives the same bytes on
  // every run.
  for (auto& c : b) c = static_cast<uint8_t>('a' + rng() % 5);
  return b;
}

ByteVec Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  ByteVec b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

uint32_t Crc(const ByteVec& b) {
  return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}


ByteVec StoredDeflateOfSize(size_t total, ByteVec& plain) {
  // Each stored block: 1 header byte, LEN, NLEN, then up to 65535 bytes.
  const size_t blocks = (total + 65539) / 65540;
  // Each block costs 5 bytes of framing. A total of 65541 needs 2 blocks, leaving 65531 payload
  // bytes, split as 32765 and 32766.
  size_t payload = total - 5 * blocks;
  plain = Noise(payload, 11);
  ByteVec out;
  size_t done = 0;
  for (size_t i = 0; i < blocks; ++i) {
    // Dividing what remains by the blocks left spreads the rounding, so no length exceeds the
    // 16-bit limit.
    const size_t len = (payload - done) / (blocks - i);
    // The lowest bit marks the last block; the zero type bits above it mean stored.
    out.push_back(i + 1 == blocks ? 1 : 0);
    out.push_back(static_cast<uint8_t>(len));
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(~len));
    out.push_back(static_cast<uint8_t>(~len >> 8));
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(done),
               plain.begin() + static_cast<std::ptrdiff_t>(done + len));
    done += len;
  }
  EXPECT_EQ(out.size(), total);
  return out;
}

ByteVec Encrypt(TEncryption& enc, const ByteVec& plain) {
  TMemoryStream src, dst;
  Load(src, plain);
  EXPECT_TRUE(enc.EncryptStream(src, dst, false));
  return Contents(dst);
}

TZipFileInfo StoredInfo(const ByteVec& data) {
  TZipFileInfo i;
  i.Filename = u"stored.bin";
  i.Method = 0;
  i.Crc = Crc(data);
  i.CSize = i.USize = static_cast<int64_t>(data.size());
  return i;
}

TZipFileInfo DeflatedInfo(const ByteVec& data, const ByteVec& packed) {
  TZipFileInfo i;
  i.Filename = u"deflated.bin";
  i.Method = 8;
  // The checksum covers the plain bytes, not the packed ones.
  i.Crc = Crc(data);
  i.CSize = static_cast<int64_t>(packed.size());
  i.USize = static_cast<int64_t>(data.size());
  return i;
}

TZipFileInfo AesInfo(const ByteVec& stored, uint32_t crc, int32_t keyMode, size_t usize) {
  TZipFileInfo i;
  i.USize = static_cast<int64_t>(usize);
  i.Filename = u"aes.bin";
  i.Flag = 1;
  i.Method = 99;
  i.Crc = crc;
  i.CSize = static_cast<int64_t>(stored.size());
  i.KeyMode = keyMode;
  return i;
}

void Load(TMemoryStream& s, const ByteVec& data, int64_t position) {
  s.SetSize(0);
  s.SetPosition(0);
  if (!data.empty()) s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Set last, because writing moves the position.
  s.SetPosition(position);
}

ByteVec Contents(TMemoryStream& s) { return ByteVec(s.Memory(), s.Memory() + s.Size()); }

int32_t FailingStream::Write(const void* buffer, int32_t count) {
  // With FFailAfter 2, writes one and two succeed and every later one fails.
  if (FWrites++ < FFailAfter) return TMemoryStream::Write(buffer, count);
  switch (FKind) {
    case kWriteFileError: throw EWriteFileStreamError(FCode);
    case kOtherError: throw EWriteError(u"refused by the test stream");
    case kShortWrite: return TMemoryStream::Write(buffer, count / 2);
  }
  return 0;
}

WatchedStream::~WatchedStream() {
  if (FFreed) *FFreed = true;
}

int32_t WatchedStream::Read(void* buffer, int32_t count) {
  ++reads;
  return TMemoryStream::Read(buffer, count);
}

TFileProgressEvent ProgressLog::Handler() {
  // The handler holds a pointer to this log, so the log must outlive it.
  return [this](TFileAction action, int64_t count, bool speedLimit) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back({action, count, speedLimit, IsMainThread()});
  };
}

std::vector<ProgressLog::Event> ProgressLog::Snapshot() {
  // Copied under the lock, so a test can walk the events while workers still report.
  std::lock_guard<std::mutex> g(lock);
  return events;
}

std::vector<std::string> DirEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // Directory order is unspecified; sort before comparing with a list.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace kv::test
