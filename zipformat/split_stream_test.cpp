#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "testsupport/temp_dir.h"
#include "zipformat/split_stream.h"

namespace kv {
namespace {

using namespace kv::test;

class SplitStreamTest : public FileSystemTest {
 protected:
  // Writes set.z01, set.z02, ... and set.zip (the last part) with the given contents, leaving out
  // file number missing; the joined bytes are their concatenation.
  void MakeSet(const std::vector<std::string>& parts, int missing = -1) {
    split.reset();
    mainFile.reset();  // (on Windows an open file cannot be written)
    joined.clear();
    for (size_t n = 0; n < parts.size(); ++n) {
      joined += parts[n];
      const bool main = n + 1 == parts.size();
      const std::string name = main ? "set.zip" : "set.z0" + std::to_string(n + 1);
      if (static_cast<int>(n) != missing) WriteFile(tmp.fs(name), parts[n]);
    }
    mainFile = std::make_unique<TFileStream>(tmp.file("set.zip"), fmOpenRead);
    split = std::make_unique<TSplitStream>(tmp.file("set.zip"), *mainFile);
    split->SetLastSegment(static_cast<int32_t>(parts.size()) - 1);
  }
  static std::string Fill(char c, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(c + i % 7);
    return s;
  }
  std::string ReadAt(int64_t at, int32_t count) {
    EXPECT_EQ(split->Seek(at, TSeekOrigin::soBeginning), at);
    std::string got(static_cast<size_t>(count), '\0');
    got.resize(static_cast<size_t>(split->Read(got.data(), count)));
    return got;
  }
  std::string joined;
  std::unique_ptr<TFileStream> mainFile;
  std::unique_ptr<TSplitStream> split;
};

// The segment files and the main file one after the other, opened and left as a reader moves on.
TEST_F(SplitStreamTest, SegmentSwitching) {
  MakeSet({"segment 0", "segment 1", "main file"});
  auto readFile = [&] {
    std::string out(static_cast<size_t>(split->FileSize()), '\0');
    split->File().SetPosition(0);
    split->File().ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
  };
  ASSERT_TRUE(split->OpenSegment(0));
  EXPECT_EQ(readFile(), "segment 0");
  ASSERT_TRUE(split->NextSegment());
  EXPECT_EQ(readFile(), "segment 1");
  ASSERT_TRUE(split->NextSegment());
  EXPECT_EQ(&split->File(), mainFile.get());
  EXPECT_EQ(readFile(), "main file");
  EXPECT_FALSE(split->SegmentMissingMet());
  // past the main file there is nothing
  EXPECT_FALSE(split->NextSegment());
  EXPECT_TRUE(split->SegmentMissingMet());
  EXPECT_EQ(split->MissingSegment(), tmp.file("set.z04"));
}

// Reads that start or end just before, at or just after each place where one file ends and the
// next begins give the joined bytes when they run on; without run-on a read ends with its file.
TEST_F(SplitStreamTest, ReadsAtEverySegmentBoundary) {
  MakeSet({Fill('a', 300), Fill('h', 1), Fill('o', 200), Fill('v', 250)});
  split->SetRunOn(true);
  EXPECT_EQ(split->Size(), static_cast<int64_t>(joined.size()));
  for (int64_t boundary : {300, 301, 501}) {
    for (int64_t from : {boundary - 2, boundary - 1, boundary, boundary + 1}) {
      for (int64_t to : {boundary - 1, boundary, boundary + 1, boundary + 3}) {
        if (to <= from) continue;
        SCOPED_TRACE(testing::Message() << "boundary " << boundary << ", bytes " << from << " to " << to);
        const auto count = static_cast<int32_t>(to - from);
        EXPECT_EQ(ReadAt(from, count), joined.substr(static_cast<size_t>(from), static_cast<size_t>(count)));
        EXPECT_EQ(split->Position(), to);
      }
    }
  }
  EXPECT_EQ(ReadAt(0, static_cast<int32_t>(joined.size())), joined);
  split->SetRunOn(false);
  EXPECT_EQ(ReadAt(290, 20), joined.substr(290, 10));
  EXPECT_EQ(ReadAt(301, 300), joined.substr(301, 200));
  // ReadSome stops where a file ends even when running on
  split->SetRunOn(true);
  split->Seek(295, TSeekOrigin::soBeginning);
  char b[20];
  EXPECT_EQ(split->ReadSome(b, 20), 5);
  EXPECT_EQ(split->ReadSome(b, 20), 1);
  EXPECT_EQ(split->ReadSome(b, 20), 20);
  // seeks relative to the position and to the end cross files as well
  split->Seek(-30, TSeekOrigin::soCurrent);
  EXPECT_EQ(split->Position(), 291);
  EXPECT_EQ(split->Seek(-260, TSeekOrigin::soEnd), static_cast<int64_t>(joined.size()) - 260);
  std::string tail(260, '\0');
  EXPECT_EQ(split->Read(tail.data(), 260), 260);
  EXPECT_EQ(tail, joined.substr(joined.size() - 260));
  EXPECT_FALSE(split->SegmentMissingMet());
}

// Streams over one set of files keep places of their own: reads taken in turn, a few bytes at a
// time, from places in different files (the main file and segment files, so that the one segment
// file open changes hands between them) each give the joined bytes from their own place on, and
// the main file's own position is not theirs. A missing file is noted by the stream that met it.
TEST_F(SplitStreamTest, StreamsOverOneSetOfFilesKeepTheirOwnPlaces) {
  MakeSet({Fill('a', 300), Fill('h', 10), Fill('o', 200)}, 1);
  {
    TSplitStream other(split->Files());
    int64_t at = 0;
    EXPECT_EQ(split->Place(1, 0, at), TSplitStream::TPlace::plMissing);
    EXPECT_TRUE(split->SegmentMissingMet());
    EXPECT_EQ(split->MissingSegment(), tmp.file("set.z02"));
    EXPECT_EQ(other.Place(2, 5, at), TSplitStream::TPlace::plInside);
    char b[5];
    EXPECT_EQ(other.Read(b, 5), 5);
    EXPECT_EQ(std::string(b, 5), Fill('o', 200).substr(5, 5));
    EXPECT_FALSE(other.SegmentMissingMet());
  }

  MakeSet({Fill('a', 300), Fill('h', 1), Fill('o', 200), Fill('v', 250)});
  std::vector<std::unique_ptr<TSplitStream>> streams;
  const std::vector<int64_t> starts{0, 290, 301, 502, 600};
  std::vector<std::string> got(starts.size());
  for (int64_t at : starts) {
    streams.push_back(std::make_unique<TSplitStream>(split->Files()));
    streams.back()->SetRunOn(true);
    ASSERT_EQ(streams.back()->Seek(at, TSeekOrigin::soBeginning), at);
  }
  mainFile->SetPosition(7);
  for (int round = 0; round < 40; ++round) {
    for (size_t i = 0; i < streams.size(); ++i) {
      char b[7];
      const int32_t n = streams[i]->Read(b, static_cast<int32_t>(sizeof b));
      got[i].append(b, static_cast<size_t>(n));
    }
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "stream from " << starts[i]);
    const std::string want = joined.substr(static_cast<size_t>(starts[i]), 280);
    EXPECT_EQ(got[i], want);
    EXPECT_EQ(streams[i]->Position(), starts[i] + static_cast<int64_t>(want.size()));
  }
}

// Streams over one set of files read it on several threads at once, each from places of its own
// that run through the files, with the set's segment files opened, shared and closed between them
// as the reads go (more files than stay open); every read gives the joined bytes.
TEST_F(SplitStreamTest, StreamsReadOneSetOfFilesSideBySide) {
  std::vector<std::string> parts;
  for (int n = 0; n < 7; ++n) parts.push_back(Fill(static_cast<char>('a' + 3 * n), 900 + 611 * n % 1700));
  MakeSet(parts);
  TArchiveFiles& files = split->Files();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      TSplitStream own(files);
      own.SetRunOn(true);
      std::minstd_rand next(static_cast<uint32_t>(t + 1));
      std::string got;
      for (int round = 0; round < 300; ++round) {
        const int64_t at = static_cast<int64_t>(next() % joined.size());
        // within the set: a read past the main file would look for the file after it
        const auto count = static_cast<int32_t>(std::min<int64_t>(1 + next() % 2500, static_cast<int64_t>(joined.size()) - at));
        got.assign(static_cast<size_t>(count), '\0');
        if (own.Seek(at, TSeekOrigin::soBeginning) != at) ++wrong;
        got.resize(static_cast<size_t>(own.Read(got.data(), count)));
        if (got != joined.substr(static_cast<size_t>(at), static_cast<size_t>(count))) ++wrong;
        if (round % 50 == 0) files.Release();
      }
      if (own.SegmentMissingMet()) ++wrong;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Positions of (segment, offset) places: the sum of the sizes before the segment plus the offset;
// an offset at or past the file's end is no place in it.
TEST_F(SplitStreamTest, Locate) {
  MakeSet({Fill('a', 300), "", Fill('o', 200)});
  struct Case {
    int32_t segment;
    int64_t offset;
    TSplitStream::TPlace place;
    int64_t position;
  };
  const Case cases[] = {
      {0, 0, TSplitStream::TPlace::plInside, 0},
      {0, 299, TSplitStream::TPlace::plInside, 299},
      {0, 300, TSplitStream::TPlace::plBeyond, 0},
      {1, 0, TSplitStream::TPlace::plBeyond, 0},  // the empty file holds nothing
      {2, 5, TSplitStream::TPlace::plInside, 305},
      {2, -1, TSplitStream::TPlace::plBeyond, 0},
      {2, 200, TSplitStream::TPlace::plBeyond, 0},
      {7, 0, TSplitStream::TPlace::plMissing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.segment << ":" << c.offset);
    int64_t position = 0;
    EXPECT_EQ(split->Locate(c.segment, c.offset, position), c.place);
    if (c.place == TSplitStream::TPlace::plInside) {
      EXPECT_EQ(position, c.position);
      EXPECT_EQ(ReadAt(position, 1), joined.substr(static_cast<size_t>(position), 1));
    }
  }
  EXPECT_EQ(split->MissingSegment(), tmp.file("set.z08"));
  // the empty file is passed over
  split->SetRunOn(true);
  EXPECT_EQ(ReadAt(298, 4), joined.substr(298, 4));
}

// Where two files meet, one number stands for the end of the one and the start of the other. A
// place taken in a file reads from that file; a seek keeps the file in hand up to its end, so a
// read that must not run on ends there, whatever was read before.
TEST_F(SplitStreamTest, PlaceAndSeekWhereFilesMeet) {
  MakeSet({Fill('a', 300), Fill('h', 100), Fill('o', 200)});
  std::string got(10, '\0');
  for (bool readFirst : {false, true}) {
    SCOPED_TRACE(readFirst ? "after reading the first file to its end" : "fresh");
    if (readFirst) {
      EXPECT_EQ(ReadAt(290, 10), joined.substr(290, 10));
    }
    int64_t position = 0;
    ASSERT_EQ(split->Place(1, 0, position), TSplitStream::TPlace::plInside);
    EXPECT_EQ(position, 300);
    EXPECT_EQ(split->Read(got.data(), 10), 10);
    EXPECT_EQ(got, joined.substr(300, 10));
  }
  // inside the first file, then on to its end by a seek: nothing more without run-on
  int64_t position = 0;
  ASSERT_EQ(split->Place(0, 295, position), TSplitStream::TPlace::plInside);
  EXPECT_EQ(split->Seek(300, TSeekOrigin::soBeginning), 300);
  EXPECT_EQ(split->Read(got.data(), 10), 0);
  split->SetRunOn(true);
  EXPECT_EQ(split->Read(got.data(), 10), 10);
  EXPECT_EQ(got, joined.substr(300, 10));
  // from elsewhere a seek to that number takes the later file
  split->SetRunOn(false);
  EXPECT_EQ(ReadAt(500, 1), joined.substr(500, 1));
  EXPECT_EQ(ReadAt(300, 10), joined.substr(300, 10));
  int64_t size = 0;
  EXPECT_TRUE(split->SegmentSize(1, size));
  EXPECT_EQ(size, 100);
  EXPECT_FALSE(split->SegmentMissingMet());
}

// A missing file in the middle ends a read that runs on into it and is named; the joined view
// counts it as empty. The same holds for a file that is no regular file.
TEST_F(SplitStreamTest, MissingMiddleSegment) {
  for (bool directoryInstead : {false, true}) {
    SCOPED_TRACE(directoryInstead ? "a directory in its place" : "missing");
    MakeSet({Fill('a', 300), Fill('h', 100), Fill('o', 200)}, 1);
    if (directoryInstead) std::filesystem::create_directory(tmp.fs("set.z02"));
    int64_t start = -1;
    ASSERT_TRUE(split->SegmentStart(2, start));
    EXPECT_EQ(start, 300);
    EXPECT_FALSE(split->SegmentMissingMet()) << "measuring is only a look";
    int64_t position = 0;
    EXPECT_EQ(split->Locate(1, 0, position), TSplitStream::TPlace::plMissing);
    EXPECT_EQ(split->MissingSegment(), tmp.file("set.z02"));
    split->ForgetMissing();
    split->SetRunOn(true);
    EXPECT_EQ(ReadAt(250, 100), joined.substr(250, 50));
    EXPECT_TRUE(split->SegmentMissingMet());
    EXPECT_EQ(split->MissingSegment(), tmp.file("set.z02"));
    // a read after it stays there: nothing of the file after the missing one comes instead
    char b[10];
    EXPECT_EQ(split->Read(b, 10), 0);
    EXPECT_EQ(split->Position(), 300);
    if (directoryInstead) std::filesystem::remove(tmp.fs("set.z02"));
  }
}

// Data that began in an earlier file and run on past the main file's end want a further file,
// which a complete set does not have; a read that began in the main file just ends there, as in an
// archive of one file.
TEST_F(SplitStreamTest, PastTheMainFile) {
  MakeSet({Fill('a', 300), Fill('o', 200)});
  split->SetRunOn(true);
  EXPECT_EQ(ReadAt(290, 300), joined.substr(290));
  EXPECT_TRUE(split->SegmentMissingMet());
  EXPECT_EQ(split->MissingSegment(), tmp.file("set.z03"));
  split->ForgetMissing();
  split->SetRunOn(false);
  EXPECT_EQ(ReadAt(450, 100), joined.substr(450));
  EXPECT_FALSE(split->SegmentMissingMet());

  MakeSet({Fill('a', 300)});
  EXPECT_EQ(split->Size(), 300);
  EXPECT_EQ(ReadAt(250, 100), joined.substr(250));
  EXPECT_EQ(ReadAt(400, 10), "");
  EXPECT_FALSE(split->SegmentMissingMet());
}

// A released segment file is closed; the next read opens it again and goes on where it was.
TEST_F(SplitStreamTest, ReleaseClosesTheSegmentFile) {
  MakeSet({Fill('a', 300), Fill('o', 200)});
  EXPECT_EQ(ReadAt(10, 5), joined.substr(10, 5));
  split->Release();
  std::filesystem::rename(tmp.fs("set.z01"), tmp.fs("moved"));  // works on Windows only when closed
  std::filesystem::rename(tmp.fs("moved"), tmp.fs("set.z01"));
  std::string next(5, '\0');
  EXPECT_EQ(split->Read(next.data(), 5), 5);
  EXPECT_EQ(next, joined.substr(15, 5));
}

}  // namespace
}  // namespace kv
