// The copy of a file's access permissions to another file.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv {

// Windows: the discretionary access-control list of source replaces that of dest
// (GetNamedSecurityInfoW / SetNamedSecurityInfoW, DACL only: owner, group, audit entries and the
// protection flags are not copied). POSIX: dest gets source's permission bits and source's access
// ACL ("system.posix_acl_access", copied as it is stored); an access ACL of dest is removed when
// source has none. Returns 0, or the Windows error code of the call that failed (for example 5
// when the caller may not change dest's permissions). Never raises.
uint32_t CopyFileSecurity(const String& source, const String& dest);

}  // namespace kv
