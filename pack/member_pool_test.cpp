// Members prepared ahead on worker threads: the archive, the order of the members' turns and the
// failures are those of the writer alone; memory stays within the pool's bounds.
#include "pack/member_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "crypto/encryption.h"
#include "pack/zip_writer.h"
#include "platform/bytes.h"
#include "testsupport/temp_dir.h"

namespace kv::zipw {
namespace {

namespace fsys = std::filesystem;
using test::FileSystemTest;

std::atomic<int> gOpenReaders{0};

struct Unwound {};  // stands for an interrupt: any exception that is not a write error

uint8_t Noise(uint64_t k) {
  uint64_t z = (k + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint8_t>(z >> 56);
}

// size bytes of a pattern (compressible when text), failing after failAt bytes: with a ZipWriteError,
// or with Unwound when unwound is set. Counts the readers alive.
class Patterned : public EntryReader {
 public:
  Patterned(uint64_t size, bool text, uint64_t failAt, bool unwound)
      : FSize(size), FText(text), FFailAt(failAt), FUnwound(unwound) {
    ++gOpenReaders;
  }
  ~Patterned() override { --gOpenReaders; }
  uint64_t Size() const override { return FSize; }
  size_t Read(uint8_t* p, size_t n) override {
    n = static_cast<size_t>(std::min<uint64_t>(n, FSize - FDone));
    if (FDone + n > FFailAt) {
      if (FUnwound) throw Unwound{};
      throw ZipWriteError("source failed");
    }
    for (size_t i = 0; i < n; ++i) {
      const uint64_t k = FDone + i;
      p[i] = FText ? static_cast<uint8_t>("abcdefgh\n"[k % 9]) : Noise(k);
    }
    FDone += n;
    return n;
  }

 private:
  uint64_t FSize;
  bool FText;
  uint64_t FFailAt;
  bool FUnwound;
  uint64_t FDone = 0;
};

// The members' turns, as the writer announces them, and the threads that opened them.
struct Record {
  std::mutex mutex;
  std::vector<size_t> turns;
  std::set<std::thread::id> openers;
};

// Many small members and a few of some MiB (larger than a worker may hold ahead or the writer
// prepares while it waits), text and noise.
std::vector<Entry> Members(Record& record, size_t count, size_t failing = SIZE_MAX, uint64_t failAt = 0,
                           bool unwound = false, size_t announceThrows = SIZE_MAX) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t size = i % 37 == 5 ? (3u << 20) + i : (i * 7919) % 40000;
    Entry e;
    e.name = "dir" + std::to_string(i % 7) + "/member " + std::to_string(i);
    e.announce = [&record, i, announceThrows] {
      if (i == announceThrows) throw Unwound{};
      std::lock_guard<std::mutex> l(record.mutex);
      record.turns.push_back(i);
    };
    // sizes known ahead, unknown, and (for some large ones) announced far too small
    e.sizeHint = i % 11 == 0 ? UINT64_MAX : size > (1u << 20) && i % 2 == 0 ? 1000 : size;
    const uint64_t fail = i == failing ? failAt : UINT64_MAX;
    e.open = [&record, size, i, fail, unwound]() -> std::unique_ptr<EntryReader> {
      {
        std::lock_guard<std::mutex> l(record.mutex);
        record.openers.insert(std::this_thread::get_id());
      }
      if (fail == 0 && !unwound) throw ZipWriteError("cannot open member " + std::to_string(i));
      return std::make_unique<Patterned>(size, i % 2 == 0, fail, unwound);
    };
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<fsys::path> Listing(const fsys::path& dir) {
  std::vector<fsys::path> files;
  for (const auto& e : fsys::directory_iterator(dir)) files.push_back(e.path().filename());
  return files;
}

class MemberPoolTest : public FileSystemTest {
 protected:
  DiskTarget Target(const std::string& prefix) {
    DiskTarget t;
    const fsys::path dir = tmp.path();
    t.file = [dir, prefix](uint32_t disk) { return dir / (prefix + std::to_string(disk)); };
    t.createNew = true;
    return t;
  }
  WriterOptions Options(int jobs, uint64_t split = 0) {
    WriterOptions o;
    o.password = "pw";
    o.encryptNames = true;
    o.method = 8;
    o.splitSize = split;
    o.jobs = jobs;
    return o;
  }
};

// The salt of every member: the bytes after its local header.
std::vector<std::vector<uint8_t>> Salts(const Layout& l) {
  std::vector<std::vector<uint8_t>> salts;
  std::vector<std::vector<uint8_t>> files;
  for (const auto& f : l.files) files.push_back(test::ReadFile(f));
  for (const auto& e : l.entries) {
    const std::vector<uint8_t>& b = files.at(e.disk);
    const size_t data = e.localOffset + 30 + LoadLE16(b.data() + e.localOffset + 26) + LoadLE16(b.data() + e.localOffset + 28);
    salts.emplace_back(b.begin() + static_cast<ptrdiff_t>(data), b.begin() + static_cast<ptrdiff_t>(data + 16));
  }
  return salts;
}

TEST_F(MemberPoolTest, ArchiveAndTurnsAreTheWritersAlone) {
  for (const uint64_t split : {uint64_t{0}, uint64_t{1} << 20}) {
    SCOPED_TRACE(split);
    Record alone, pooled;
    const std::vector<Entry> one = Members(alone, 300), many = Members(pooled, 300);
    const Layout a = WriteZip(Target("alone" + std::to_string(split)), Options(1, split), one);
    const Layout b = WriteZip(Target("pooled" + std::to_string(split)), Options(8, split), many);
    EXPECT_EQ(alone.turns, pooled.turns);
    EXPECT_EQ(alone.openers.size(), 1u);
    EXPECT_GT(pooled.openers.size(), 1u);
    // Same places, sizes and CRCs: only salts and ciphertext differ.
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t d = 0; d < a.files.size(); ++d) EXPECT_EQ(fsys::file_size(a.files[d]), fsys::file_size(b.files[d]));
    EXPECT_EQ(a.boundaries, b.boundaries);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(a.entries[i].localOffset, b.entries[i].localOffset);
      EXPECT_EQ(a.entries[i].crc, b.entries[i].crc);
      EXPECT_EQ(a.entries[i].csize, b.entries[i].csize);
      EXPECT_EQ(a.entries[i].usize, b.entries[i].usize);
      EXPECT_EQ(a.entries[i].centralOffset, b.entries[i].centralOffset);
    }
    // Every member its own salt, on every thread.
    std::set<std::vector<uint8_t>> salts;
    for (const auto& s : Salts(a)) salts.insert(s);
    for (const auto& s : Salts(b)) salts.insert(s);
    EXPECT_EQ(salts.size(), 600u);
  }
  EXPECT_EQ(gOpenReaders, 0);
}

TEST_F(MemberPoolTest, AFailureEndsTheRunAtTheSameMemberWithTheSameError) {
  struct Case {
    const char* name;
    size_t failing;
    uint64_t failAt;
    bool unwound;
    size_t announceThrows;
    const char* what;  // the write error's text; null: Unwound
  } cases[] = {
      {"a small member cannot be opened", 40, 0, false, SIZE_MAX, "cannot open member 40"},
      {"a small member's source fails", 41, 1000, false, SIZE_MAX, "source failed"},
      {"a large member's source fails half-way", 42, 3u << 19, false, SIZE_MAX, "source failed"},
      {"an interrupt seen while a member is read", 43, 5000, true, SIZE_MAX, nullptr},
      {"an interrupt seen at a member's turn", SIZE_MAX, 0, false, 44, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int jobs : {1, 3, 8}) {
      SCOPED_TRACE(jobs);
      Record record;
      const std::vector<Entry> entries = Members(record, 200, c.failing, c.failAt, c.unwound, c.announceThrows);
      try {
        WriteZip(Target("x"), Options(jobs), entries);
        ADD_FAILURE() << "no exception";
      } catch (const ZipWriteError& e) {
        EXPECT_NE(c.what, nullptr);
        if (c.what) {
          EXPECT_EQ(std::string(e.what()), c.what);
        }
      } catch (const Unwound&) {
        EXPECT_EQ(c.what, nullptr);
      }
      // the turns stop at the failing member; no worker is left, nor a reader, nor a file
      const size_t last = std::min(c.failing, c.announceThrows);
      std::vector<size_t> turns(last + (c.announceThrows == SIZE_MAX ? 1 : 0));
      for (size_t i = 0; i < turns.size(); ++i) turns[i] = i;
      EXPECT_EQ(record.turns, turns);
      EXPECT_EQ(gOpenReaders, 0);
      EXPECT_EQ(Listing(tmp.path()), std::vector<fsys::path>{});
    }
  }
}

TEST_F(MemberPoolTest, BytesWaitingStayWithinTheBounds) {
  Record record;
  const std::vector<Entry> entries = Members(record, 120);
  WriterOptions o = Options(6);
  PoolLimits limits;
  limits.piece = 4096;
  limits.perMember = 64 * 1024;
  limits.total = 256 * 1024;
  limits.aheadPerWorker = 4;
  TEncryption writers(o.password, o.keyMode, 1 << 16);
  MemberPool pool(entries, o, 5, &writers, limits);
  uint64_t total = 0;
  size_t mine = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // a slow writer: the workers go ahead as far as the bounds let them
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!pool.Claim(i)) {  // the writer's own: nobody else touches it
      ++mine;
      continue;
    }
    EXPECT_EQ(pool.Announced(i), entries[i].open()->Size());
    std::vector<uint8_t> piece;
    uint64_t got = 0;
    while (pool.NextPiece(i, piece)) {
      EXPECT_LE(piece.size(), limits.piece + 64 * 1024);  // a piece and at most one deflate output more
      got += piece.size();
    }
    EXPECT_EQ(pool.Sizes(i).csize, got);
    total += got;
    // a worker makes the name field's encrypted payload too
    EXPECT_FALSE(pool.TakeNameBlob(i).empty());
  }
  EXPECT_GT(total, 3u << 20);
  EXPECT_LT(mine, entries.size());
  // reached, and kept: the writer's member may fill its own share beyond the total
  EXPECT_GT(pool.PeakBuffered(), limits.total / 2);
  EXPECT_LE(pool.PeakBuffered(), limits.total + limits.perMember + 2 * limits.helpSize + 2 * limits.piece + 64 * 1024);
}

// A source that keeps its reader waiting before its first piece.
class Slow : public EntryReader {
 public:
  uint64_t Size() const override { return 10; }
  size_t Read(uint8_t* p, size_t n) override {
    if (FDone) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::fill(p, p + std::min<size_t>(n, 10), uint8_t{'s'});
    FDone = true;
    return std::min<size_t>(n, 10);
  }

 private:
  bool FDone = false;
};

TEST_F(MemberPoolTest, TheWriterPreparesSmallMembersWhileItWaits) {
  // member 0 keeps the one worker; the writer, waiting for it, takes 1 (said small, large in
  // truth: left for its turn), 2 and 3 (small, prepared whole), but not 4 (large)
  std::mutex mutex;
  std::vector<std::thread::id> openers(5);
  const uint64_t sizes[] = {10, 3u << 20, 5000, 7000, 3u << 20};
  const uint64_t hints[] = {10, 100, 5000, 7000, 3u << 20};
  std::vector<Entry> entries;
  for (size_t i = 0; i < 5; ++i) {
    Entry e;
    e.name = "m" + std::to_string(i);
    e.sizeHint = hints[i];
    e.open = [&, i]() -> std::unique_ptr<EntryReader> {
      {
        std::lock_guard<std::mutex> l(mutex);
        openers[i] = std::this_thread::get_id();
      }
      if (i == 0) return std::make_unique<Slow>();
      return std::make_unique<Patterned>(sizes[i], false, UINT64_MAX, false);
    };
    entries.push_back(std::move(e));
  }
  const WriterOptions o = Options(2);
  TEncryption writers(o.password, o.keyMode, 1 << 16);
  MemberPool pool(entries, o, 1, &writers);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker takes member 0
  ASSERT_TRUE(pool.Claim(0));
  EXPECT_EQ(pool.Announced(0), 10u);
  std::vector<uint8_t> piece;
  EXPECT_TRUE(pool.NextPiece(0, piece));
  EXPECT_GT(piece.size(), 18u + 10);  // salt and verifier, deflated data, code: one piece
  EXPECT_FALSE(pool.NextPiece(0, piece));
  pool.Sizes(0);
  EXPECT_FALSE(pool.Claim(1));  // the writer's own now
  EXPECT_EQ(openers[1], std::this_thread::get_id());
  for (size_t i : {2, 3}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(pool.Claim(i));
    EncodedSizes complete;
    EXPECT_TRUE(pool.Complete(i, complete));
    EXPECT_EQ(complete.usize, sizes[i]);
    EXPECT_EQ(openers[i], std::this_thread::get_id());
    while (pool.NextPiece(i, piece)) {
    }
    EXPECT_EQ(pool.Sizes(i).usize, sizes[i]);
  }
  ASSERT_TRUE(pool.Claim(4));
  EXPECT_EQ(pool.Announced(4), 3u << 20);
  EXPECT_NE(openers[4], std::this_thread::get_id());
}

}  // namespace
}  // namespace kv::zipw
