/*
 * Decides which archive members a run works on. The constructor turns each selector into a pattern
 * with '/' as delimiter; Selects tests a name against these patterns and notes which ones matched,
 * and Unmatched reports the rest. Unmatched is therefore meaningful only after the names have gone
 * through Selects.
 */
#include "cli/member_select.h"

#include "fs/paths.h"

namespace kv {

namespace {

String WithSlashes(String name) {
  for (char16_t& c : name) {
    if (IsPathDelimChar(c)) c = u'/';
  }
  return name;
}

}  // namespace

bool WildcardMatch(std::u16string_view pattern, std::u16string_view text) {
  // Greedy with one backtrack point: the last '*' seen and where its run ended.
  size_t p = 0, t = 0, star = std::u16string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = t;
    } else if (star != std::u16string_view::npos) {
      // After a mismatch the last '*' takes one more character and the match resumes behind it.
      // "*.txt" on "a.txt": '.' fails against 'a', resume becomes 1, and ".txt" then fits to the
      // end.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

TMemberSelection::TMemberSelection(std::vector<String> selectors) : FSelectors(std::move(selectors)) {
  for (const String& s : FSelectors) {
    String pattern = WithSlashes(s);
    while (pattern.size() > 1 && pattern.back() == u'/') pattern.pop_back();
    FPatterns.push_back(pattern);
  }
  FMatched.assign(FSelectors.size(), false);
}

bool TMemberSelection::Selects(const String& name) {
  if (FSelectors.empty()) return true;
  const String member = WithSlashes(name);
  bool selected = false;
  // The loop goes on after a hit so that each selector matching this name is marked, not just the
  // first.
  for (size_t k = 0; k < FPatterns.size(); ++k) {
    const String& pattern = FPatterns[k];
    // the member itself, or a member below the folder the pattern names
    bool hit = WildcardMatch(pattern, member);
    // Each '/' ends a folder prefix to try: "docs/readme.txt" is cut at 4, and "docs" matches the
    // pattern "docs".
    for (size_t cut = member.find(u'/'); !hit && cut != String::npos; cut = member.find(u'/', cut + 1)) {
      hit = WildcardMatch(pattern, std::u16string_view(member).substr(0, cut));
    }
    if (hit) {
      FMatched[k] = true;
      selected = true;
    }
  }
  return selected;
}

std::vector<String> TMemberSelection::Unmatched() const {
  std::vector<String> out;
  for (size_t k = 0; k < FSelectors.size(); ++k) {
    if (!FMatched[k]) out.push_back(FSelectors[k]);
  }
  return out;
}

}  // namespace kv
