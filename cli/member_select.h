// Names that select members: exact names or wildcards ('*' any run of characters, '?' one
// character; '/' between folders, '\' as well where it is the system's delimiter). A selector
// that names a folder selects every member below it. No selectors select every member.
#pragma once

#include <vector>

#include "platform/text.h"

namespace kv {

class TMemberSelection {
 public:
  explicit TMemberSelection(std::vector<String> selectors);

  // Whether name (a member name as the directory read gives it) is selected; records which
  // selectors matched it.
  bool Selects(const String& name);
  bool Empty() const { return FSelectors.empty(); }
  size_t Count() const { return FSelectors.size(); }
  // The selectors that have matched no name given to Selects so far, in the order given.
  std::vector<String> Unmatched() const;

 private:
  std::vector<String> FSelectors;  // as typed
  std::vector<String> FPatterns;   // with '/' as the only delimiter, no trailing one
  std::vector<bool> FMatched;
};

// Whether text matches the wildcard pattern as a whole (in one pass over text).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view text);

}  // namespace kv
