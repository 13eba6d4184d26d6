// TZipRead::TestMember: a member read to its end as an extraction reads it, its data counted and
// dropped.
#include "archive/zip_read.h"
#include "platform/safe_format.h"
#include "workers/member_stream.h"
#include "workers/zip_read_thread.h"
#include "zipformat/format.h"

namespace kv {

namespace {

// Takes whatever is written and keeps only the count.
class TCountingSink : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    FPosition += count;
    if (FPosition > FSize) FSize = FPosition;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soEnd ? FSize : FPosition;
    FPosition = base + offset;
    return FPosition;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t newSize) override { FSize = newSize; }

 private:
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

}  // namespace

int64_t TZipRead::TestMember(int32_t Index) {
  const TPkHeader& pkHeader = MemberToRead(Index);
  TCountingSink sink;
  const TMemberResult result = ReadMember(
      pkHeader, FRefuseOverlaps, FEncryption.get(),
      [&](TMemberStream& member) -> TThreadPtr<TUnZipThread> {
        auto worker = MakeThread<TZipReadThread>(member.Stored(), &sink, FEncryption.get(), member.Info, true,
                                                 !FIsTemp, FBufferSize, FPriority, FOnProgress);
        worker->SetMemberChain(&member.Chain());
        worker->SetOnePass(true);
        StartMemberWorker(*worker, member.Info);
        return worker;
      });
  // the same reason an extraction of the member would give
  if (result.Event != TZipEvent::zeNone)
    Raise(ZipFailure(result.Event, TZipOperation::zoExtract, {ZName}, result.SysErrMsg), result.Cause,
          result.MissingSegment);
  return sink.Size();
}

}  // namespace kv
