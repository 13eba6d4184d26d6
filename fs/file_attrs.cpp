/*
 * Sets attributes through the extended-length path and reduces the returned code to a bool.
 */
#include "fs/file_attrs.h"

#include "fs/paths.h"
#include "platform/errors.h"

namespace kv {

bool FileSetAttrXL(const String& FileName, uint32_t Attr, bool FollowLink) {
  const uint32_t r = FileSetAttr(MakeLongPath(FileName), Attr, FollowLink);
  if (r != 0) SetLastOsError(r);
  return r == 0;
}

}  // namespace kv
