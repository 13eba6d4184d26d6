// mkzip: writes ZIP archives for tests, soak runs and benchmarks.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/mkzip/mkzip.h"

namespace {

using namespace kv::mkzip;

const char kUsage[] =
    "usage: mkzip OUT.zip [options] [FILE...]\n"
    "       mkzip --print-gen SIZE:KIND[:SEED]     write generated data to standard output\n"
    "members:\n"
    "  FILE                    a file, stored under the path as given\n"
    "  --add NAME=PATH         a file, stored under NAME\n"
    "  --text NAME=CONTENT     a member with the given text\n"
    "  --gen NAME:SIZE:KIND[:SEED]  generated data (KIND text, random or zeros; SIZE with K, M, G)\n"
    "options (for every member):\n"
    "  --password PW  --key-mode 1|2|3  --ae 1|2  --plain-data  --encrypt-names\n"
    "  --deflate  --store  --level N  --descriptor  --zip64  --utf8\n"
    "  --time 'YYYY-MM-DD HH:MM:SS'  --attr HEX  --entry-comment TEXT\n"
    "  --escaped-names         in member names \\xHH is the byte HH and \\\\ one backslash\n"
    "archive:\n"
    "  --split SIZE  --comment TEXT\n"
    "damage (for tests):\n"
    "  --damage KIND[:INDEX]   flip-data, flip-name, extra-past-area, extra-stray, central-sig,\n"
    "                          method12, no-name-field, empty-name-field (member INDEX, default 0)\n"
    "  --entries N             total entry count written in the end records\n"
    "  --break-locator         ZIP64 locator with a wrong signature\n"
    "  --layout                print where the records went\n";

// Bad arguments end the process with status 2, a failed write with 1. Callers count on this not
// returning: ParseGen, for one, would go on with an unset kind.
[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "mkzip: " << why << "\n" << kUsage;
  std::exit(2);
}

uint64_t ParseSize(const std::string& s) {
  size_t used = 0;
  unsigned long long v = 0;
  try {
    // Base 0 lets the prefix choose: 0x10 is 16 and 010 is 8. used marks where the digits stop, so
    // 64K is read as 64 with the unit K and gives 64 << 10 = 65536.
    v = std::stoull(s, &used, 0);
  } catch (const std::exception&) {
    Usage("bad size: " + s);
  }
  std::string unit = s.substr(used);
  if (unit == "K" || unit == "k" || unit == "KiB") v <<= 10;
  else if (unit == "M" || unit == "MiB") v <<= 20;
  else if (unit == "G" || unit == "GiB") v <<= 30;
  else if (!unit.empty()) Usage("bad size unit: " + s);
  return v;
}

std::vector<std::string> SplitColon(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(':', start);
    // At the last part p is npos; substr cuts the huge count that results to the end of the
    // string. Empty parts are kept, and even an empty string gives one part, so parts[0] exists
    // for the callers.
    parts.push_back(s.substr(start, p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

// NAME:SIZE:KIND[:SEED], the name may itself hold colons (C:/x)
Member ParseGen(const std::string& s) {
  // Read from the right, because the name may hold colons. C:/x:1K:text:7 splits into five parts:
  // 7 is no kind, so it is the seed; text at index 3 is the kind, 1K before it the size, and C and
  // /x are joined again to C:/x.
  auto parts = SplitColon(s);
  if (parts.size() < 3) Usage("--gen wants NAME:SIZE:KIND[:SEED]");
  uint64_t seed = 1;
  GenKind kind;
  size_t kindAt = parts.size() - 1;
  if (!ParseGenKind(parts[kindAt], kind)) {
    seed = ParseSize(parts[kindAt]);
    --kindAt;
    // kindAt below 2 leaves no room for both a name and a size, as in a:5:7.
    if (kindAt < 2 || !ParseGenKind(parts[kindAt], kind)) Usage("bad generator kind in " + s);
  }
  const uint64_t size = ParseSize(parts[kindAt - 1]);
  std::string name = parts[0];
  for (size_t i = 1; i + 1 < kindAt; ++i) name += ":" + parts[i];
  return Member::Generated(name, size, kind, seed);
}

// Names with bytes a command line cannot carry (NUL, control characters): \xHH and \\.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Tested before the hex form, so that \\x41 yields the text \x41 and not the letter A.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      // A backslash that starts neither form is kept as it stands.
      out += s[i];
    }
  }
  return out;
}

int PrintGen(const std::string& genArg) {
  auto parts = SplitColon(genArg);
  GenKind kind;
  if (parts.size() < 2 || !ParseGenKind(parts[1], kind)) Usage("--print-gen wants SIZE:KIND[:SEED]");
  uint64_t left = ParseSize(parts[0]);
  // Seed 1 is also ParseGen's default, so leaving the seed out means the same data in both.
  auto gen = MakeGenerator(kind, parts.size() > 2 ? ParseSize(parts[2]) : 1);
  std::vector<uint8_t> buf(1 << 20);
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    gen->Fill(buf.data(), n);
    if (std::fwrite(buf.data(), 1, n, stdout) != n) return 1;
    left -= n;
  }
  // fwrite may leave data in the buffer, so a write error can first show up in the flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Handled before the archive name check, which refuses a first argument that starts with --.
  if (args.size() == 2 && args[0] == "--print-gen") return PrintGen(args[1]);
  if (args.empty() || args[0].rfind("--", 0) == 0) Usage("no archive name");

  const std::filesystem::path out = std::filesystem::u8path(args[0]);
  Options o;
  std::vector<Member> members;
  // These and the values below are kept aside and applied after the loop, so an option also
  // reaches members named before it. -1 in attr and 0 in time mean not given.
  bool utf8 = false, layout = false, escapedNames = false;
  int64_t attr = -1;
  uint32_t time = 0;
  std::string entryComment;
  std::vector<std::pair<Damage, size_t>> damages;

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it, so the loop does not read it again as an option
    // or a file. The reference stays valid because args is not changed.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Usage(a + " wants a value");
      return args[++i];
    };
    if (a == "--password") o.password = value();
    else if (a == "--key-mode") o.keyMode = std::atoi(value().c_str());
    else if (a == "--ae") o.aesVersion = std::atoi(value().c_str());
    else if (a == "--plain-data") o.encryptData = false;
    else if (a == "--encrypt-names") o.encryptNames = true;
    else if (a == "--deflate") o.method = 8;
    else if (a == "--store") o.method = 0;
    else if (a == "--level") o.level = std::atoi(value().c_str());
    else if (a == "--descriptor") o.descriptors = true;
    else if (a == "--zip64") o.zip64 = true;
    else if (a == "--utf8") utf8 = true;
    else if (a == "--escaped-names") escapedNames = true;
    else if (a == "--split") o.splitSize = ParseSize(value());
    else if (a == "--comment") o.comment = value();
    else if (a == "--entry-comment") entryComment = value();
    else if (a == "--attr") attr = std::stoll(value(), nullptr, 16);
    else if (a == "--entries") o.entryCountOverride = static_cast<int64_t>(ParseSize(value()));
    else if (a == "--break-locator") o.breakLocator = true;
    else if (a == "--layout") layout = true;
    else if (a == "--time") {
      int Y, M, D, h, m, s;
      if (std::sscanf(value().c_str(), "%d-%d-%d %d:%d:%d", &Y, &M, &D, &h, &m, &s) != 6) Usage("bad --time");
      time = DosTime(Y, M, D, h, m, s);
    } else if (a == "--damage") {
      // flip-data:2 names the third member. Whether it exists is checked once the whole command
      // line is read, since --damage may come before its member.
      auto parts = SplitColon(value());
      Damage d;
      if (!ParseDamage(parts[0], d)) Usage("unknown damage " + parts[0]);
      damages.emplace_back(d, parts.size() > 1 ? static_cast<size_t>(std::stoul(parts[1])) : 0);
    } else if (a == "--gen") {
      members.push_back(ParseGen(value()));
    } else if (a == "--add" || a == "--text") {
      const std::string& v = value();
      // The first = splits, so the content or path may hold more of them, but NAME cannot hold
      // one.
      const size_t eq = v.find('=');
      if (eq == std::string::npos) Usage(a + " wants NAME=...");
      if (a == "--add") members.push_back(Member::File(v.substr(0, eq), std::filesystem::u8path(v.substr(eq + 1))));
      else members.push_back(Member::Text(v.substr(0, eq), v.substr(eq + 1)));
    } else if (a.rfind("--", 0) == 0) {
      Usage("unknown option " + a);
    } else {
      members.push_back(Member::File(a, std::filesystem::u8path(a)));
    }
  }
  for (auto& m : members) {
    // Done here and not while parsing, since --escaped-names may follow the names.
    if (escapedNames) m.name = Unescape(m.name);
    m.utf8 = utf8;
    if (attr >= 0) m.attributes = static_cast<uint32_t>(attr);
    if (time != 0) m.dosTime = time;
    m.comment = entryComment;
  }
  for (const auto& [d, index] : damages) {
    // With no members at all, even the default index 0 is refused.
    if (index >= members.size()) Usage("--damage names a member that does not exist");
    // A member holds one damage; a later --damage for the same member replaces an earlier one.
    members[index].damage = d;
  }

  try {
    // The layout is printed after WriteZip returns, so a failed write prints just the error.
    const Layout l = WriteZip(out, o, members);
    if (layout) {
      for (const auto& f : l.files) std::cout << "file " << f.string() << "\n";
      std::cout << "central " << l.centralDisk << " " << l.centralOffset << " " << l.centralSize << "\n";
      for (const auto& e : l.entries)
        std::cout << "entry " << e.disk << " " << e.localOffset << " " << e.csize << " " << e.usize << " " << e.crc
                  << " " << e.centralDisk << " " << e.centralOffset << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
