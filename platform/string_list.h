// An ordered list of strings, each with one attached object reference. The list does not own the
// objects unless OwnsObjects is set.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/object.h"
#include "platform/text.h"

namespace kv {

class TStringList {
 public:
  explicit TStringList(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
  ~TStringList() { Clear(); }
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int32_t Add(const String& s, TObject* obj = nullptr);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const String& Strings(int32_t i) const { return FItems.at(i).S; }
  TObject* Objects(int32_t i) const { return FItems.at(i).Obj; }
  void SetObject(int32_t i, TObject* obj) { FItems.at(i).Obj = obj; }
  // The first entry whose string equals s, letter case ignored; -1 if none.
  int32_t IndexOf(const String& s) const;
  void Clear();
  // A sorted list keeps its entries in case-insensitive order on Add.
  void SetSorted(bool sorted);
  bool Sorted() const { return FSorted; }

 private:
  struct Item {
    String S;
    TObject* Obj;
  };
  std::vector<Item> FItems;
  bool FOwnsObjects;
  bool FSorted = false;
};

}  // namespace kv
