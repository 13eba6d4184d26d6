/*
 * Reads a password from the console with echo off, or as the first line of standard input. The
 * console path works in UTF-16 and restores the input mode before it looks at the result; the
 * other collects bytes and decides their encoding once the line is complete. Error texts for both
 * come from SystemText. The two argument functions do nothing here.
 */
#include <string>

#include "platform/password.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

// Decoding replaces an invalid sequence, so encoding again gives different bytes: a lone E9
// becomes U+FFFD and comes back as EF BF BD.
bool IsValidUtf8(const std::string& bytes) {
  return StringToUtf8(Utf8ToString(bytes)) == bytes;
}

// The system allocates the text, which is why the address of buffer is passed and LocalFree is
// needed. Inserts are ignored because no arguments are given for them. Without a text the result
// is "error" and the number.
String SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  String text = n && buffer ? FromWide(std::wstring_view(buffer, n)) : u"error " + IntToStr(code);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u'.')) text.pop_back();
  return text;
}

}  // namespace

bool ReadPasswordFromTerminal(const String& prompt, String& password, String& error) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  // Fails when standard input is redirected, so this also tests for a console. mode is kept to be
  // restored after reading.
  if (!::GetConsoleMode(in, &mode)) {
    error = u"no console to read the password from";
    return false;
  }
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring p = ToWide(prompt);
  DWORD written;
  // Fails when the error output is no console, for example a file; the prompt then goes there as
  // UTF-8 bytes.
  if (!::WriteConsoleW(err, p.data(), static_cast<DWORD>(p.size()), &written, nullptr)) {
    const std::string bytes = StringToUtf8(prompt);
    ::WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  ::SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::wstring line;
  bool ok = true;
  DWORD failure = 0;
  // A line longer than the buffer arrives in parts, so they are joined until one holds the line
  // end.
  for (;;) {
    wchar_t buffer[256];
    DWORD got = 0;
    if (!::ReadConsoleW(in, buffer, 256, &got, nullptr)) {
      failure = ::GetLastError();
      ok = false;
      break;
    }
    if (got == 0) {
      // Text already read counts as the password. With none, failure stays 0, which selects the
      // message that nothing was typed.
      ok = !line.empty();
      break;
    }
    line.append(buffer, got);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  ::SetConsoleMode(in, mode);
  ::WriteFile(err, "\r\n", 2, &written, nullptr);
  // Cuts at the first of the two characters: "abc\r\n" keeps 3.
  const size_t end = line.find_first_of(L"\r\n");
  if (end != std::wstring::npos) line.resize(end);
  if (!ok) {
    error = failure ? u"cannot read the password (" + SystemText(failure) + u")" : String(u"no password was typed");
    return false;
  }
  password = FromWide(line);
  line.assign(line.size(), L'\0');
  return true;
}

bool ReadPasswordFromStdin(String& password, String& error) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!::ReadFile(in, &c, 1, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      // The writer closing its end of a pipe is the normal end of input, not an error.
      if (code == ERROR_BROKEN_PIPE) break;
      error = u"cannot read the password from standard input (" + SystemText(code) + u")";
      return false;
    }
    if (got == 0) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  // An empty first line sets any and gives an empty password; only input without a single byte
  // fails.
  if (!any) {
    error = u"standard input holds no password (it is empty)";
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  password = IsValidUtf8(line) ? Utf8ToString(line) : AnsiToString(line);
  line.assign(line.size(), '\0');
  return true;
}

void KeepArgumentMemory(int, char**) {}
void OverwriteArgument(size_t) {}

}  // namespace kv
