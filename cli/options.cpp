// kavrek's command line (see options.h).
#include "cli/options.h"

namespace kv {

namespace {

// At most five digits are accepted, which keeps value at 99999 or less, so the sum cannot overflow
// before the check against 65535. Zero is refused because CodePage uses 0 for the default. On
// failure codePage is left as it was.
bool ParseCodePage(const String& text, uint32_t& codePage) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  if (value == 0 || value > 65535) return false;
  codePage = value;
  return true;
}

// A number of jobs: 1 to 9999.
bool ParseJobs(const String& text, int32_t& jobs) {
  if (text.empty() || text.size() > 4) return false;
  int32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<int32_t>(c - u'0');
  }
  if (value < 1) return false;
  jobs = value;
  return true;
}

bool SetJobs(const String& value, TKavrekArgs& out, String& error) {
  if (ParseJobs(value, out.Jobs)) return true;
  error = u"not a number of jobs (1 or more): " + value;
  return false;
}

// The value of an option that takes one: the next argument, when there is one.
bool NextValue(const std::vector<String>& args, size_t& i, const String& option, String& value, String& error) {
  if (i + 1 >= args.size()) {
    error = option + u" needs a number of jobs (for example 4)";
    return false;
  }
  value = args[++i];
  return true;
}

// Unpack doubles as "no mode chosen yet", so giving -l twice is accepted while -l followed by -t
// is refused.
bool SetMode(TKavrekArgs& out, TRunMode mode, String& error) {
  if (out.Mode != TRunMode::Unpack && out.Mode != mode) {
    error = u"-l and -t cannot be given together";
    return false;
  }
  out.Mode = mode;
  return true;
}

// One short option letter (of a group such as -yn); false with the error for an unknown one.
bool ShortOption(char16_t letter, TKavrekArgs& out, String& error) {
  switch (letter) {
    case u'y': out.AssumeYes = true; return true;
    case u'n': out.NoOverwrite = true; return true;
    case u'h': out.Help = true; return true;
    case u'l': return SetMode(out, TRunMode::List, error);
    case u't': return SetMode(out, TRunMode::Test, error);
    default: error = u"unknown option -" + String(1, letter); return false;
  }
}

// A long option; value is the text after '=' (hasValue), or the next argument for --codepage.
bool LongOption(const String& name, bool hasValue, const String& inlineValue, const std::vector<String>& args,
                size_t& i, TKavrekArgs& out, String& error) {
  if (name == u"codepage") {
    String value = inlineValue;
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        error = u"--codepage needs a code page number (for example 1251)";
        return false;
      }
      value = args[++i];
    }
    if (!ParseCodePage(value, out.CodePage)) {
      error = u"not a code page number: " + value;
      return false;
    }
    return true;
  }
  if (name == u"jobs") {
    String value = inlineValue;
    if (!hasValue && !NextValue(args, i, u"--jobs", value, error)) return false;
    return SetJobs(value, out, error);
  }
  if (hasValue) {
    error = u"--" + name + u" takes no value";
    return false;
  }
  if (name == u"yes") out.AssumeYes = true;
  else if (name == u"no-overwrite") out.NoOverwrite = true;
  else if (name == u"keep-going") out.KeepGoing = true;
  else if (name == u"help") out.Help = true;
  else if (name == u"version") out.Version = true;
  else if (name == u"list") return SetMode(out, TRunMode::List, error);
  else if (name == u"test") return SetMode(out, TRunMode::Test, error);
  else {
    error = u"unknown option --" + name;
    return false;
  }
  return true;
}

}  // namespace

std::vector<String> TKavrekArgs::Selectors() const {
  // With Unpack and "a.zip pw out x" Needed() is 3 and the result is "x"; with List or Test it is
  // 2, so a third name already selects.
  const size_t first = Needed();
  if (Positional.size() <= first) return {};
  return std::vector<String>(Positional.begin() + static_cast<std::ptrdiff_t>(first), Positional.end());
}

bool ParseKavrekArgs(const std::vector<String>& args, TKavrekArgs& out, String& error) {
  out = TKavrekArgs{};
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const String& a = args[i];
    // the argument right after the archive is the password, whatever it looks like
    if (out.Positional.size() == 1) {
      out.PasswordIndex = i;
      out.Positional.push_back(a);
      continue;
    }
    if (!options || a.size() < 2 || a[0] != u'-') {
      out.Positional.push_back(a);
      continue;
    }
    if (a == u"--") {
      options = false;
      continue;
    }
    out.AnyOption = true;
    if (a[1] == u'-') {
      const size_t eq = a.find(u'=');
      const String name = a.substr(2, eq == String::npos ? String::npos : eq - 2);
      const String value = eq == String::npos ? String() : a.substr(eq + 1);
      if (!LongOption(name, eq != String::npos, value, args, i, out, error)) return false;
      continue;
    }
    for (size_t k = 1; k < a.size(); ++k) {
      if (a[k] == u'j') {
        // -j N, -jN; in a group the last letter (-yj N)
        String value = a.substr(k + 1);
        if (value.empty() && !NextValue(args, i, u"-j", value, error)) return false;
        if (!SetJobs(value, out, error)) return false;
        break;
      }
      if (!ShortOption(a[k], out, error)) {
        // the whole argument is named when it was a group: "-yz" is clearer than "-z"
        if (a.size() > 2) error = u"unknown option " + a;
        return false;
      }
    }
  }
  return true;
}

String KavrekOptionsHelp() {
  return u"Options (anywhere on the command line; \"--\" ends them; the argument after the archive\n"
         u"is always the password):\n"
         u"  -y, --yes            answer the question with Y\n"
         u"  -l, --list           list the members with their real names: kavrek -l <ziparchive> <password>\n"
         u"  -t, --test           decrypt, authenticate and inflate every member, write nothing:\n"
         u"                       kavrek -t <ziparchive> <password>\n"
         u"  -n, --no-overwrite   keep files that exist and skip their members\n"
         u"      --keep-going     after a failed member go on with the next one (exit code 2 at the end)\n"
         u"      --codepage N     the ANSI code page of the password (e.g. 1250-1258, 874, 932, 936,\n"
         u"                       949, 950); default: Windows-1252 on Linux, the system's on Windows\n"
         u"  -j, --jobs N         work on N threads at once (N >= 1): keys, and from 6 on members side\n"
         u"                       by side; default: the processors kavrek may run on\n"
         u"  -h, --help           show this text\n"
         u"      --version        show the version\n"
         u"Password \"-\": read from the terminal without echo, or the first line of standard input.\n"
         u"Names after <destdir> (after <password> with -l, -t) select members: exact names or\n"
         u"wildcards (* any characters, ? one character, / between folders); a folder selects what\n"
         u"is in it.\n";
}

}  // namespace kv
