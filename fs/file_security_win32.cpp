/*
 * Replaces the access list of one file with that of another, reading it and then writing it only
 * if the read succeeded.
 */
#include <aclapi.h>

#include "fs/file_security.h"
#include "platform/windows_support.h"

namespace kv {

uint32_t CopyFileSecurity(const String& source, const String& dest) {
  PSID owner = nullptr;
  PSID group = nullptr;
  // Points into the memory of sd, so the descriptor must outlive the second call.
  PACL dacl = nullptr;
  PACL sacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring src = ToWide(source);
  std::wstring dst = ToWide(dest);
  DWORD r = ::GetNamedSecurityInfoW(src.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, &owner, &group, &dacl,
                                    &sacl, &sd);
  ScopedLocal descriptor(sd);  // freed also when the second call fails
  if (r == ERROR_SUCCESS)
    r = ::SetNamedSecurityInfoW(dst.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, owner, group, dacl, sacl);
  return r;
}

}  // namespace kv
