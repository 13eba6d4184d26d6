// kavrek-pack's run (see pack_run.h).
#include "pack/pack_run.h"

#include <algorithm>

#include "pack/file_tree.h"
#include "pack/pack_args.h"
#include "pack/staged_archive.h"
#include "pack/zip_writer.h"
#include "crypto/lane_helper.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/thread.h"

#ifndef KAVREK_VERSION
// Used when the build defines no version, so that --version still has something to print.
#define KAVREK_VERSION "unknown"
#endif

namespace kv {

namespace {

// Thrown out of the writer when Ctrl-C or a termination request arrived.
struct Interrupted {};

// Turns the polled interrupt state into an exception, which unwinds through the writer to the
// handler in RunPack. It is called where an entry is opened and before each read.
void CheckInterrupt() {
  if (InterruptExitCode() != 0) throw Interrupted{};
}

// Control characters would act on the terminal: shown as '?'.
String Printable(String s) {
  // Works on a copy, so the real name stays usable for file access. A line break in a file name,
  // for example, comes out as '?' and cannot split the message.
  for (char16_t& c : s) {
    if (c < 0x20 || c == 0x7F) c = u'?';
  }
  return s;
}

// A file's data, with a look at the interrupt flag between pieces (on whichever thread reads them).
class WatchedReader : public zipw::EntryReader {
 public:
  explicit WatchedReader(std::unique_ptr<zipw::EntryReader> inner) : FInner(std::move(inner)) {}
  uint64_t Size() const override { return FInner->Size(); }
  bool SizeIsExact() const override { return FInner->SizeIsExact(); }
  // The check comes before each piece, so even one large file can be interrupted between two
  // reads.
  size_t Read(uint8_t* p, size_t n) override {
    CheckInterrupt();
    return FInner->Read(p, n);
  }

 private:
  std::unique_ptr<zipw::EntryReader> FInner;
};

void Fail(const String& message) { ErrorWriteLn(u"kavrek-pack: " + message); }

int Pack(const PackArgs& a, const RawByteString& password) {
  StagedArchive archive(a.archive, a.force);
  archive.Check(a.splitSize);
  std::vector<String> notes;
  const std::vector<PackFile> files = CollectFiles(a.inputs, archive.ExistingFiles(), notes);
  for (const String& note : notes) ErrorWriteLn(u"kavrek-pack: " + Printable(note));
  if (files.empty()) throw PackError(u"no files to pack (folders are kept only through the files in them)");

  zipw::WriterOptions o;
  o.password = password;
  o.keyMode = a.keyMode;
  o.encryptNames = true;
  o.method = a.store ? 0 : 8;
  o.storeUnshrunk = true;  // deflate only where it shrinks a member
  o.splitSize = a.splitSize;
  o.jobs = a.jobs > 0 ? a.jobs : ProcessorCount();
  // members prepared side by side on every processor: each of them already derives keys
  if (o.jobs > 1 && o.jobs >= ProcessorCount()) SetLaneHelperMode(TLaneHelperMode::lhOff);
  std::vector<zipw::Entry> entries(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const PackFile& f = files[i];
    zipw::Entry& e = entries[i];
    e.name = f.name;
    e.dosTime = f.dosTime;
    e.attributes = f.attributes;
    e.sizeHint = f.size;
    e.utf8 = std::any_of(f.name.begin(), f.name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    e.announce = [&f] {
      CheckInterrupt();
      ConsoleWriteLn(u"Adding: " + Printable(Utf8ToString(f.name)));
    };
    e.open = [&f] { return std::make_unique<WatchedReader>(zipw::FileReader(f.path)); };
  }
  const zipw::Layout layout = zipw::WriteZip(archive.Target(), o, entries);
  // A request that came while the directory was written: the complete files go as well.
  if (InterruptExitCode() != 0) {
    for (const auto& f : layout.files) DeleteFileW_(zipw::PathText(f));
    throw Interrupted{};
  }
  archive.Commit(layout.files);
  String done = u"Packed " + IntToStr(static_cast<int64_t>(files.size())) + (files.size() == 1 ? u" file" : u" files") +
                u" into " + a.archive;
  if (layout.files.size() > 1) done += u" (" + IntToStr(static_cast<int64_t>(layout.files.size())) + u" segment files)";
  ConsoleWriteLn(Printable(done));
  return 0;
}

// The password in the chosen code page. A character the page cannot hold would be replaced and
// the archive would open with a weaker password than the one typed: refused.
bool PasswordBytes(const PackArgs& a, RawByteString& password) {
  size_t replaced = 0;
  String error;
  if (!TextToCodePage(a.password, a.codePage, password, replaced, error)) {
    Fail(error);
    return false;
  }
  if (replaced == 0) return true;
  // counted, not shown: the password stays out of logs
  Fail(u"the password has " + CharacterCount(replaced) + u" " + CodePageName(a.codePage) +
       u" cannot hold; the archive would open with replacements for them as well. Choose a password within "
       u"the code page, or the code page of the system that will unpack it with --codepage N");
  return false;
}

}  // namespace

int RunPack(const std::vector<String>& args) {
  PackArgs a;
  String error;
  if (!ParsePackArgs(args, a, error)) {
    ErrorWriteLn(u"kavrek-pack: " + Printable(error));
    // Drops the final '\n' of the usage, as ErrorWriteLn writes a whole line.
    ErrorWriteLn(PackUsage().substr(0, PackUsage().size() - 1));
    return 2;
  }
  // Help and version end the run before the password is converted, since none need be given with
  // them.
  if (a.help) {
    ConsoleWrite(PackUsage());
    ConsoleFlush();
    return 0;
  }
  if (a.version) {
    ConsoleWriteLn(u"kavrek-pack " + Ascii(KAVREK_VERSION));
    return 0;
  }
  RawByteString password;
  if (!PasswordBytes(a, password)) return 2;
  // Installed before Pack, whose checks depend on the interrupt state.
  CatchInterrupts();
  try {
    return Pack(a, password);
  } catch (const Interrupted&) {
    ErrorWriteLn(u"kavrek-pack: interrupted; no archive written");
    return InterruptExitCode();
  } catch (const PackError& e) {
    Fail(Printable(e.Message));
  } catch (const zipw::ZipWriteError& e) {
    // what() holds UTF-8 text (see FailWithCode). Exceptions of other types pass on to
    // ProgramMain, which reports them and returns 1 too.
    Fail(Printable(Utf8ToString(e.what())));
  }
  return 1;
}

}  // namespace kv
