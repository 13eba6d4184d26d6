// Member data sources (see entry_readers.h).
#include "pack/entry_readers.h"

#include <algorithm>
#include <cstring>

#include "pack/zip_output.h"
#include "platform/errors.h"

namespace kv::zipw {

namespace {

class Memory : public EntryReader {
 public:
  explicit Memory(const std::vector<uint8_t>& data) : FData(data) {}
  uint64_t Size() const override { return FData.size(); }
  size_t Read(uint8_t* p, size_t n) override {
    // The request is cut to what is left: with 10 bytes held and 8 delivered, asking for 5 gives
    // 2, then 0. The subtraction is unsigned, so the vector must not shrink below FDone between
    // reads.
    n = std::min(n, FData.size() - FDone);
    // An empty vector's data() may be null, which memcpy does not allow even for length 0.
    if (n > 0) std::memcpy(p, FData.data() + FDone, n);
    FDone += n;
    return n;
  }

 private:
  const std::vector<uint8_t>& FData;
  size_t FDone = 0;
};

class File : public EntryReader {
 public:
  explicit File(const String& name) : FName(name) {
    // Shared for reading and writing: packing a file must not lock others out of it.
    FHandle = FileCreateW(name, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting,
                          kFileFlagSequentialScan);
    if (FHandle == kInvalidHandle) FailWithCode("cannot open", name, GetLastOsError());
    if (!FileVersionH(FHandle, FOpened)) {
      // Kept before the close, which could replace it. The close is needed here because a
      // constructor that throws never runs its own destructor.
      const uint32_t error = GetLastOsError();
      FileCloseH(FHandle);
      FailWithCode("cannot read", name, error);
    }
    FSize = static_cast<uint64_t>(std::max<int64_t>(FOpened.Size, 0));
  }
  ~File() override { FileCloseH(FHandle); }
  uint64_t Size() const override { return FSize; }
  bool SizeIsExact() const override { return false; }
  size_t Read(uint8_t* p, size_t n) override {
    if (FEnded) return 0;
    size_t got = 0;
    while (got < n) {
      // The count is a signed 32-bit value, hence steps of at most 1 GiB. The loop makes up for
      // short reads, since fewer than n bytes may mean only the end.
      const int32_t want = static_cast<int32_t>(std::min<size_t>(n - got, 1u << 30));
      const int32_t r = FileReadH(FHandle, p + got, want);
      if (r < 0) FailWithCode("cannot read", FName, GetLastOsError());
      if (r == 0) {
        // Only a read that meets the end runs the check: for a 10-byte file, Read(p, 10) returns
        // 10 unchecked and the next call checks, so a caller must read on until a short count.
        FEnded = true;
        CheckUnchanged();
        break;
      }
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  // At the end of the data: the file must be as it was when it was opened.
  void CheckUnchanged() {
    TFileVersion now;
    if (!FileVersionH(FHandle, now)) FailWithCode("cannot read", FName, GetLastOsError());
    if (!(now == FOpened)) throw ZipWriteError(StringToUtf8(FName) + " changed while it was packed");
  }

 private:
  String FName;
  THandle FHandle = kInvalidHandle;
  TFileVersion FOpened;
  uint64_t FSize = 0;
  bool FEnded = false;
};

}  // namespace

std::unique_ptr<EntryReader> MemoryReader(const std::vector<uint8_t>& data) { return std::make_unique<Memory>(data); }

std::unique_ptr<EntryReader> FileReader(const String& fileName) { return std::make_unique<File>(fileName); }

}  // namespace kv::zipw
