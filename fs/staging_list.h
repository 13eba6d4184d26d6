// The process's list of staging files that exist and the staging names (fs/safe_dest.cpp), shared
// by the two system files of the staging file. Every change to whether a staging file exists (created, released, discarded)
// happens with the list's lock held, so DiscardAllStagingFiles never meets a half-closed one.
#pragma once

#include <mutex>

#include "platform/text.h"

namespace kv {

class TStagingFile;

std::unique_lock<std::mutex> LockStagingList();
// The lock must be held. Adding may raise std::bad_alloc.
void AddStagingFile(TStagingFile* file);
// The lock must be held. False when file was not listed: DiscardAllStagingFiles has removed its
// file already (or it was taken before).
bool TakeStagingFile(TStagingFile* file);

// A new name for a staging file: ".kvstage-" and 8 random hexadecimal digits (this thread's
// generator, see SeedStagingNames).
String NextStagingName();

}  // namespace kv
