/*
 * Lists the data streams of a file through two kernel32 functions found at run time, and copies
 * one stream by treating it as a file of its own. A search lives in the caller's record:
 * FindFirstStream opens it, FindNextStream advances it and FindCloseStream ends it. Results are 0
 * or the Windows error code.
 */
#include "fs/alt_streams.h"
#include "fs/alt_streams_os.h"
#include "platform/errors.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

// The stream search entry points (Vista and later), looked up once before main runs.
struct StreamApi {
  using FindFirstStreamFn = HANDLE(WINAPI*)(LPCWSTR, STREAM_INFO_LEVELS, LPVOID, DWORD);
  using FindNextStreamFn = BOOL(WINAPI*)(HANDLE, LPVOID);
  FindFirstStreamFn FindFirst = nullptr;
  FindNextStreamFn FindNext = nullptr;
};

StreamApi LookUpStreamApi() {
  StreamApi api;
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return api;
  api.FindFirst = reinterpret_cast<StreamApi::FindFirstStreamFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "FindFirstStreamW")));
  api.FindNext = reinterpret_cast<StreamApi::FindNextStreamFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "FindNextStreamW")));
  // Half a pair is dropped, so a search is never opened that could not be continued.
  if (api.FindFirst == nullptr || api.FindNext == nullptr) api = StreamApi();
  return api;
}

// A call made from another static initializer that runs earlier finds null pointers and gets
// kErrorCallNotImplemented.
const StreamApi gStreamApi = LookUpStreamApi();

// WIN32_FIND_STREAM_DATA: a 64-bit size and MAX_PATH + 36 name characters.
void TakeEntry(const WIN32_FIND_STREAM_DATA& data, TWin32FindStream& find) {
  constexpr size_t kNameChars = MAX_PATH + 36;
  // The bound stops the scan at the end of the array even if no terminator is found.
  size_t n = 0;
  while (n < kNameChars && data.cStreamName[n] != 0) ++n;
  find.Size = data.StreamSize.QuadPart;
  find.Name = FromWide(std::wstring_view(data.cStreamName, n));
}

HANDLE H(uintptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

uint32_t FindFirstStream(const String& fileName, TWin32FindStream& find) {
  // A reused record would otherwise leak its open search. Size and name are cleared as well, so a
  // failed start leaves no stale entry.
  FindCloseStream(find);
  find.Size = 0;
  find.Name.clear();
  if (gStreamApi.FindFirst == nullptr) return kErrorCallNotImplemented;
  WIN32_FIND_STREAM_DATA data{};
  const HANDLE h = gStreamApi.FindFirst(ToWide(fileName).c_str(), FindStreamInfoStandard, &data, 0);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  find.FindHandle = reinterpret_cast<uintptr_t>(h);
  TakeEntry(data, find);
  return 0;
}

uint32_t FindNextStream(TWin32FindStream& find) {
  if (gStreamApi.FindNext == nullptr) return kErrorCallNotImplemented;
  WIN32_FIND_STREAM_DATA data{};
  // On failure, the end of the list included, the record keeps its last entry and its handle,
  // which still has to be closed.
  if (!gStreamApi.FindNext(H(find.FindHandle), &data)) return ::GetLastError();
  TakeEntry(data, find);
  return 0;
}

void FindCloseStream(TWin32FindStream& find) {
  // Resetting the handle below makes a second close harmless.
  if (find.FindHandle != TWin32FindStream::kNoHandle) ::FindClose(H(find.FindHandle));
  find.FindHandle = TWin32FindStream::kNoHandle;
}

uint32_t CopyNamedStream(const String& source, const String& dest, const String& streamName) {
  // For "a.txt" and the stream "b" this opens "a.txt:b", a name Windows accepts like any file
  // name.
  return CopyFileContent(source + u":" + streamName, dest + u":" + streamName, 262144);
}

namespace detail {

bool SameFileName(const String& a, const String& b) { return SameText(a, b); }

}  // namespace detail

uint32_t RemoveNamedStreamsH(THandle) { return 0; }

}  // namespace kv
