#include "cli/unpack_run.h"

#include <memory>

#include "archive/records.h"
#include "archive/zip_error.h"
#include "archive/zip_read.h"
#include "cli/console_question.h"
#include "cli/messages.h"
#include "fs/paths.h"
#include "platform/console.h"

namespace kv {

namespace {

constexpr int32_t kRunBufferSize = 524288;

// Rewrites the status line in place: no line end, so each count overwrites the last.
void ShowScanProgress(int32_t n, const String&) {
  ConsoleWrite(u"\rScanning archive: " + IntToStr(static_cast<int64_t>(n) + 1) + u" files found");
  ConsoleFlush();
}

bool SamePrefix(const String& prefix, const String& s) {
#ifdef _WIN32
  return StartsText(prefix, s);
#else
  // a case-sensitive file system: /out2 is not inside /OUT
  return s.compare(0, prefix.size(), prefix) == 0;
#endif
}

}  // namespace

bool IsInsideDirectory(const String& destDir, const String& fileName) {
  // One delimiter after the expanded directory, whether or not it was typed with one.
  const String dir = IncludeTrailingPathDelimiter(ExpandFileName(destDir));
  const String file = ExpandFileName(fileName);
  return file.size() > dir.size() && SamePrefix(dir, file);
}

void RunUnpack(const String& archive, const RawByteString& password, const String& destDir, int32_t keyMode) {
  // Outside the archive-error handling: a failure to open ends the program as an exception.
  auto reader = std::make_unique<TZipRead>(archive, password, keyMode, kRunBufferSize);
  try {
    reader->ReadDirectory(&ShowScanProgress);
    ConsoleWriteLn();
    if (!ConsoleQuestion(u"Unpack " + archive + u" to " + destDir + u" (Y)? ", {u'Y', u'y'})) return;
    const TStringList& list = reader->Directory();
    const int32_t count = list.Count();
    for (int32_t i = 0; i < count; ++i) {
      const String memberName = list.Strings(i);
      const auto* header = static_cast<const TPkHeader*>(list.Objects(i));
      if (!header || !(header->GpFlag & 1)) continue;
      const String destFile = JoinPath(destDir, memberName);
      if (!IsInsideDirectory(destDir, destFile)) continue;
      const String folder = ExtractFilePath(destFile);
      if (!folder.empty()) {
        try {
          ForceDirectories(folder);
        } catch (...) {
          // a folder that cannot be made shows up in the extraction
        }
      }
      ConsoleWriteLn(u"Extracting: " + memberName);
      reader->ExtractToFile(i, destFile, false);
    }
  } catch (const EZipError& e) {
    ConsoleWriteLn(e.Message() + u" (" + e.SysErrorMsg + u")");
  }
}

}  // namespace kv
