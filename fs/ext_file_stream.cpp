/*
 * Opens or creates a file from a packed mode word and turns a failure into an exception that
 * carries the error code, the full path and the system's text. The constructor splits the mode
 * into access, sharing and creation, then makes one system call. After that, Read and Write report
 * through return codes and do not raise.
 */
#include "fs/ext_file_stream.h"

#include "fs/paths.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace kv {

namespace {

// The system's text for a code as messages quote it: no trailing blanks, line ends or full stops.
String SysErrorMessage(uint32_t code) {
  String t = OsErrorText(code);
  while (!t.empty() && (t.back() <= 32 || t.back() == u'.')) t.pop_back();
  return t;
}

// Share flags of a sharing value (Mode and 0xF0); false for a value above 0x40.
bool ShareFlags(uint32_t sharing, uint32_t& flags) {
  // Callers mask with 0xF0 first, so only multiples of 16 arrive. The flags stay untouched when
  // the result is false.
  switch (sharing) {
    case 0x00:
    case 0x10: flags = 0; return true;
    case 0x20: flags = kFileShareRead; return true;
    case 0x30: flags = kFileShareWrite; return true;
    case 0x40: flags = kFileShareRead | kFileShareWrite; return true;
    default: return false;
  }
}

[[noreturn]] void RaiseFailure(bool create, const String& fileName, uint32_t code) {
  throw EExtFileStreamError::CreateResFmt(create ? u"Cannot create file \"%s\". %s" : u"Cannot open file \"%s\". %s",
                                          {ExpandFileName(fileName), SysErrorMessage(code)},
                                          static_cast<int32_t>(code));
}

}  // namespace

EExtFileStreamError EExtFileStreamError::CreateResFmt(const String& format, std::initializer_list<String> args,
                                                      int32_t error) {
  String msg;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // Only the format is scanned, never the inserted text, so a file name containing "%s" comes
    // out unchanged. A "%s" left over once the arguments run out is copied literally.
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's' && next != args.end()) {
      msg += *next++;
      ++i;
    } else {
      msg += format[i];
    }
  }
  return EExtFileStreamError(std::move(msg), error);
}

TExtFileStream::TExtFileStream(const String& fileName, uint16_t mode, uint32_t /*rights*/)
    : THandleStream(kInvalidHandle) {
  const bool create = (mode & 0xFF00) == 0xFF00;
  uint32_t share = 0;
  if (create) {
    uint32_t low = mode & 0xFF;
    // Taken literally, 0xFF would give the refused sharing value 0xF0 and also set the create-new
    // bit 0x04. As 0x10 it means no sharing, with truncation allowed.
    if (low == 0xFF) low = 0x10;
    if (!ShareFlags(low & 0xF0, share)) RaiseFailure(true, fileName, kErrorInvalidParameter);
    FHandle = FileCreateW(fileName, kGenericRead | kGenericWrite, share, (low & 0x04) ? kCreateNew : kCreateAlways,
                          kFileAttributeNormal);
  } else {
    static const uint32_t kAccess[3] = {kGenericRead, kGenericWrite, kGenericRead | kGenericWrite};
    // An access value of 3 must be refused before the lookup below, since kAccess has three
    // entries. High bytes other than 0xFF are ignored: 0x0143 fails for its access bits alone.
    if ((mode & 3) == 3 || !ShareFlags(mode & 0xF0, share)) RaiseFailure(false, fileName, kErrorInvalidParameter);
    FHandle = FileCreateW(fileName, kAccess[mode & 3], share, kOpenExisting, kFileAttributeNormal);
  }
  // When this raises, the destructor does not run, and there is no handle to close.
  if (FHandle == kInvalidHandle) {
    // read the last error now: building the message may overwrite it
    const uint32_t code = GetLastOsError();
    RaiseFailure(create, fileName, code);
  }
  FFileName = fileName;
}

TExtFileStream::~TExtFileStream() {
  if (FHandle != kInvalidHandle) FileCloseH(FHandle);
}

int32_t TExtFileStream::Read(void* buffer, int32_t count, int32_t& readCount) {
  readCount = FileReadH(FHandle, buffer, count);
  // The error code is fetched straight after the failed call, before anything else can replace it.
  if (readCount < 0) {
    readCount = -1;
    return static_cast<int32_t>(GetLastOsError());
  }
  return 0;
}

int32_t TExtFileStream::Write(const void* buffer, int32_t count, int32_t& writeCount) {
  writeCount = FileWriteH(FHandle, buffer, count);
  if (writeCount < 0) {
    writeCount = -1;
    return static_cast<int32_t>(GetLastOsError());
  }
  return 0;
}

}  // namespace kv
