/*
 * Keeps strings and their attached objects together in one vector, in order of adding or, once
 * sorted, in case-insensitive order. Ordering and lookup both fold case through UpCaseChar, so
 * they agree on which texts are equal.
 */
#include "platform/string_list.h"

#include <algorithm>

namespace kv {

namespace {
bool TextLess(const String& a, const String& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = UpCaseChar(a[i]);
    const char16_t y = UpCaseChar(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}
}  // namespace

int32_t TStringList::Add(const String& s, TObject* obj) {
  if (!FSorted) {
    FItems.push_back({s, obj});
    return Count() - 1;
  }
  // upper_bound places an equal text after those already present, so duplicates stay in order of
  // adding.
  auto it = std::upper_bound(FItems.begin(), FItems.end(), s,
                             [](const String& v, const Item& item) { return TextLess(v, item.S); });
  it = FItems.insert(it, {s, obj});
  return static_cast<int32_t>(it - FItems.begin());
}

int32_t TStringList::IndexOf(const String& s) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i].S, s)) return static_cast<int32_t>(i);
  }
  return -1;
}

void TStringList::Clear() {
  if (FOwnsObjects) {
    // An owning list must hold an object only once, since each entry deletes its own; a null
    // reference does nothing here.
    for (auto& item : FItems) delete item.Obj;
  }
  FItems.clear();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !FSorted) {
    // A stable sort keeps equal texts in their earlier order, matching what Add does.
    std::stable_sort(FItems.begin(), FItems.end(), [](const Item& a, const Item& b) { return TextLess(a.S, b.S); });
  }
  FSorted = sorted;
}

}  // namespace kv
