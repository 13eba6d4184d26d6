// The file a symbolic link (or junction) leads to.
#pragma once

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv {

// False when FileName is no symbolic link or its target cannot be found. Windows: the final path
// of the opened link; POSIX: realpath, an absolute path.
bool GetLinkTarget(const String& FileName, String& Target);

// The name the metadata setters work on: with FollowLink and FileName a link with a known target,
// that target (a relative target is taken from the link's directory); otherwise FileName.
String ResolveLinkName(const String& FileName, bool FollowLink);

#ifdef _WIN32
// The path of an open file: final-path query for an empty file, mapped-file name otherwise, the
// kernel object name as last resort; each one turned into a drive path. False when none gives a
// drive path.
bool GetHandleFileName(THandle Handle, String& Name);
// The kernel object name of a handle (NtQueryObject); empty when none is obtained.
String GetHandleObjectName(THandle Handle);
// \Device\HarddiskVolume3\dir\a.txt -> C:\dir\a.txt, by the first drive whose device name is
// followed by '\' in DevicePath; empty when no drive matches.
String DeviceToDosPath(const String& DevicePath);
#endif

}  // namespace kv
