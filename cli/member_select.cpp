#include "cli/member_select.h"

#include <vector>

#include "fs/paths.h"

namespace kv {

namespace {

String WithSlashes(String name) {
  for (char16_t& c : name) {
    if (IsPathDelimChar(c)) c = u'/';
  }
  return name;
}

// Reads text once, as an automaton whose states are the positions in the pattern (state j: the
// pattern's first j characters have matched what was read), and so learns the result for every
// length read at no extra cost. With folders, a match of the part before any '/' counts as well.
// Each character costs one step per live state, at most the pattern's length and for a pattern
// without '*' one: linear in the text, whatever its folders.
bool MatchesWholeOrFolder(std::u16string_view pattern, std::u16string_view text, bool folders) {
  String p;  // a run of '*' is one '*', so no '*' follows a '*'
  for (char16_t c : pattern) {
    if (c != u'*' || p.empty() || p.back() != u'*') p.push_back(c);
  }
  const size_t m = p.size();
  constexpr size_t kNever = static_cast<size_t>(-1);
  std::vector<size_t> addedAt(m + 1, kNever);  // the step at which each state was last added
  std::vector<size_t> live, next;
  auto add = [&](std::vector<size_t>& set, size_t j, size_t step) {
    if (addedAt[j] == step) return;
    addedAt[j] = step;
    set.push_back(j);
    // a '*' may match nothing: the state after it is live as well
    if (j < m && p[j] == u'*' && addedAt[j + 1] != step) {
      addedAt[j + 1] = step;
      set.push_back(j + 1);
    }
  };
  add(live, 0, 0);
  for (size_t t = 0; t < text.size(); ++t) {
    if (folders && text[t] == u'/' && addedAt[m] == t) return true;  // text[0, t) names a folder
    next.clear();
    for (size_t j : live) {
      if (j == m) continue;
      if (p[j] == u'*') {
        add(next, j, t + 1);
      } else if (p[j] == u'?' || p[j] == text[t]) {
        add(next, j + 1, t + 1);
      }
    }
    if (next.empty()) return false;
    live.swap(next);
  }
  return addedAt[m] == text.size();
}

}  // namespace

bool WildcardMatch(std::u16string_view pattern, std::u16string_view text) {
  return MatchesWholeOrFolder(pattern, text, false);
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
  for (size_t k = 0; k < FPatterns.size(); ++k) {
    // the member itself, or a member below the folder the pattern names
    if (MatchesWholeOrFolder(FPatterns[k], member, true)) {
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
