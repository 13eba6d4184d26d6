// The process's list of staging files that exist and the staging names (fs/safe_dest.cpp), shared
// by the two system files of the staging file. Every change to whether a staging file exists (created, released, discarded)
// happens with the list's lock held, so DiscardAllStagingFiles never meets a half-closed one.
#pragma once

#include <mutex>

#include "fs/paths.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace kv {

class TStagingFile;
class TDestFolder;

std::unique_lock<std::mutex> LockStagingList();
// The lock must be held. Adding may raise std::bad_alloc.
void AddStagingFile(TStagingFile* file);
// The lock must be held. False when file was not listed: DiscardAllStagingFiles has removed its
// file already (or it was taken before).
bool TakeStagingFile(TStagingFile* file);

// A new name for a staging file: ".kvstage-" and 8 random hexadecimal digits (this thread's
// generator, see SeedStagingNames).
String NextStagingName();

// The system's part of RemoveMadeFolders (fs/safe_dest.cpp).
// The folder's own handle or descriptor, owned by it.
THandle HeldFolderHandle(const TDestFolder& folder);
// The volume the folder held by h is on (for the identities of the folders below it).
uint64_t HeldFolderVolume(THandle h);
// Opens the folder name below parent without following a link; kInvalidHandle when there is no
// such folder (or a link, or no folder, is there).
THandle OpenFolderBelow(THandle parent, const String& name);
void CloseFolderBelow(THandle h);
// Removes the folder name below parent when it is empty and has the identity id (volume: that of
// the folders below the base); false when it stays.
bool RemoveFolderBelow(THandle parent, const String& name, const TFileIdentity& id, uint64_t volume);

}  // namespace kv
