// kavrek-pack's command line (see pack_args.h).
#include "pack/pack_args.h"

namespace kv {

// Reads the leading digits, then accepts at most one suffix letter with nothing after it. size is
// written only on success, so the caller's value survives a refused text.
bool ParseSize(const String& text, uint64_t& size) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = text[i] - u'0';
    // Tested before multiplying, because unsigned arithmetic would wrap silently. For
    // 18446744073709551616 the last step has value 1844674407370955161 and digit 6, the limit is
    // 1844674407370955160, and the text is refused; with a final 5 the limit is
    // 1844674407370955161 and it passes.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Refuses an empty text and one that starts with a suffix or a sign, such as K or -1.
  if (i == 0) return false;
  int shift = 0;
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case u'K': case u'k': shift = 10; break;
      case u'M': case u'm': shift = 20; break;
      case u'G': case u'g': shift = 30; break;
      default: return false;
    }
  } else if (i != text.size()) {
    return false;
  }
  // The same guard for the shift: 17179869184G has the value 2^34, and the largest that can move
  // up 30 bits is 2^34 - 1.
  if (value > (UINT64_MAX >> shift)) return false;
  size = value << shift;
  return true;
}

bool ParsePackArgs(const std::vector<String>& args, PackArgs& out, String& error) {
  out = PackArgs{};
  std::vector<String> positional;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const String& a = args[i];
    if (!options || a.size() < 2 || a[0] != u'-') {
      positional.push_back(a);
      continue;
    }
    auto value = [&](String& v) {
      if (i + 1 >= args.size()) {
        error = a + u" needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    String v;
    if (a == u"--") {
      options = false;
    } else if (a == u"-f" || a == u"--force") {
      out.force = true;
    } else if (a == u"--store") {
      out.store = true;
    } else if (a == u"-h" || a == u"--help") {
      out.help = true;
    } else if (a == u"--version") {
      out.version = true;
    } else if (a == u"-k" || a == u"--key-mode") {
      if (!value(v)) return false;
      if (v != u"1" && v != u"2" && v != u"3") {
        error = u"the key mode must be 1, 2 or 3, not " + v;
        return false;
      }
      out.keyMode = v[0] - u'0';
    } else if (a == u"-s" || a == u"--split") {
      if (!value(v)) return false;
      if (!ParseSize(v, out.splitSize)) {
        error = u"not a size: " + v;
        return false;
      }
      if (out.splitSize < kMinSplitSize) {
        error = u"segment files must hold at least 64K bytes, not " + v;
        return false;
      }
    } else if (a == u"-j" || a == u"--jobs") {
      if (!value(v)) return false;
      int jobs = 0;
      bool digits = !v.empty() && v.size() <= 4;
      for (size_t k = 0; digits && k < v.size(); ++k) {
        digits = v[k] >= u'0' && v[k] <= u'9';
        jobs = jobs * 10 + (v[k] - u'0');
      }
      if (!digits || jobs < 1 || jobs > kMaxJobs) {
        error = u"the number of jobs must be a whole number from 1 to 1024, not " + v;
        return false;
      }
      out.jobs = jobs;
    } else if (a == u"--codepage" || a.rfind(u"--codepage=", 0) == 0) {
      if (a.size() > 10) {
        v = a.substr(11);
      } else if (!value(v)) {
        return false;
      }
      uint32_t page = 0;
      bool digits = !v.empty() && v.size() <= 5;
      for (size_t k = 0; digits && k < v.size(); ++k) {
        digits = v[k] >= u'0' && v[k] <= u'9';
        page = page * 10 + (v[k] - u'0');
      }
      out.codePage = page;
      if (!digits || page == 0 || page > 65535) {
        error = u"not a code page number: " + v;
        return false;
      }
    } else {
      error = u"unknown option " + a;
      return false;
    }
  }
  if (out.help || out.version) return true;
  if (positional.size() < 3) {
    error = positional.empty() ? u"no archive given" : positional.size() == 1 ? u"no password given"
                                                                              : u"no file or folder to pack given";
    return false;
  }
  out.archive = positional[0];
  out.password = positional[1];
  out.inputs.assign(positional.begin() + 2, positional.end());
  if (out.archive.empty()) {
    error = u"the archive name is empty";
    return false;
  }
  if (out.password.empty()) {
    error = u"the password is empty";
    return false;
  }
  for (const String& input : out.inputs) {
    if (input.empty()) {
      error = u"an empty file name was given";
      return false;
    }
  }
  return true;
}

String PackUsage() {
  return u"Usage: kavrek-pack [options] <ziparchive> <password> <file or folder>...\n"
         u"Packs files and folders into a ZIP archive whose data and member names are encrypted\n"
         u"(AES, names in the encrypted-name field); kavrek unpacks it.\n"
         u"  -k, --key-mode N   AES key: 1 = 128, 2 = 192, 3 = 256 bits (default 3)\n"
         u"  -s, --split SIZE   split into segment files of SIZE bytes (.z01, .z02, ..., .zip);\n"
         u"                     K, M, G: times 1024, 1024^2, 1024^3; at least 64K\n"
         u"      --store        store every member uncompressed (default: deflate where it makes\n"
         u"                     a member smaller, else store)\n"
         u"  -j, --jobs N       read, deflate and encrypt on N threads (default: one per processor\n"
         u"                     this process may run on); the archive and the lines are the same\n"
         u"  -f, --force        replace an existing archive\n"
         u"      --codepage N   the ANSI code page the password is converted in (e.g. 1250-1258,\n"
         u"                     874, 932, 936, 949, 950); default: Windows-1252 on Linux, the\n"
         u"                     system's on Windows. A password the page cannot hold is refused.\n"
         u"  -h, --help         show this text\n"
         u"      --version      show the version\n"
         u"A folder is packed with every file below it. Each argument is stored under its own\n"
         u"name (the last part of its path). Options may come anywhere; \"--\" ends them.\n";
}

}  // namespace kv
