// The common base of objects kept in string lists.
#pragma once

namespace kv {

class TObject {
 public:
  virtual ~TObject() = default;
};

}  // namespace kv
