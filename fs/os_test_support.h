// Test helpers that reach the system directly: named streams, access permissions, property sets.
// Built only for the tests (library kv_fs_testsupport).
#pragma once

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace kv::test {

// Named data streams: "file:stream" on Windows, the extended attribute "user.stream" on POSIX.
uint32_t WriteNamedStream(const String& file, const String& stream, const std::string& data);
uint32_t ReadNamedStream(const String& file, const String& stream, std::string& data);
// Empty when files in dir can carry named streams that the stream enumeration reports; otherwise
// why not (a reason for GTEST_SKIP, naming the call that is missing).
std::string NamedStreamsUnavailable(const String& dir);

// Gives file an access entry beyond the owner's (Windows: a DACL with an extra entry for everyone;
// POSIX: an access ACL with an entry for user 65534).
uint32_t GrantExtraAccess(const String& file);
// Takes every access away (Windows: an empty protected DACL; POSIX: mode 000).
uint32_t DenyAllAccess(const String& file);
// The permission bits (POSIX; Windows: nothing is done and 120 returned).
uint32_t SetPermissionBits(const String& file, unsigned mode);
// A comparable description of file's access permissions (Windows: the DACL in SDDL; POSIX: the
// permission bits and the access ACL as stored).
std::string AccessText(const String& file);

// A compound file with a summary-information property set holding title (Windows; 120 on POSIX),
// and the title read back. HRESULTs.
uint32_t CreateStorageWithTitle(const String& file, const std::string& title);
uint32_t ReadStorageTitle(const String& file, std::string& title);

// Makes a symbolic link at link that leads to target (a relative target is taken from link's
// folder). Empty on success, else why not (a reason for GTEST_SKIP). Windows: CreateSymbolicLinkW,
// unprivileged creation allowed, and the link must then be there.
std::string MakeSymbolicLink(const String& link, const String& target);

bool RunningUnderWine();

}  // namespace kv::test
