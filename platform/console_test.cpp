#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kv {
namespace {

#ifndef _WIN32
// Standard output into a file for the life of the object.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    FFile = std::tmpfile();
    FSaved = dup(STDOUT_FILENO);
    dup2(fileno(FFile), STDOUT_FILENO);
  }
  ~CapturedOutput() { Restore(); }
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(FFile);
    for (int c; (c = std::fgetc(FFile)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  void Restore() {
    if (FSaved < 0) return;
    std::fflush(stdout);
    dup2(FSaved, STDOUT_FILENO);
    close(FSaved);
    FSaved = -1;
  }
  std::FILE* FFile;
  int FSaved;
};

// Held text is the same bytes in the same order as text written at once: whatever is written
// next, to standard output or standard error, puts it out first.
TEST(ConsoleTest, HeldTextKeepsItsPlaceInTheOutput) {
  CapturedOutput out;
  ConsoleWriteSoon(u"\rcount 1");
  ConsoleWriteSoon(u"\rcount 2");
  ConsoleWriteLn();
  ConsoleWriteLnSoon(u"line 1");
  ConsoleWriteLnSoon(u"line 2");
  ConsoleWrite(u"direct");
  ConsoleWriteLnSoon(u"");
  ConsoleWriteLnSoon(u"line 3");
  ConsoleFlushHeld();
  ConsoleWriteLnSoon(u"line 4");
  ConsoleFlush();
  EXPECT_EQ(out.Text(), "\rcount 1\rcount 2\nline 1\nline 2\ndirect\nline 3\nline 4\n");
}
#endif

}  // namespace
}  // namespace kv
