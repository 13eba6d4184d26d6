// Whole-file operations handed to the system shell: IFileOperation from Windows Vista on,
// SHFileOperationW before. POSIX has no shell for this: there the copy is the kernel's whole-file
// copy (copy_file_range, else read and write) that keeps the permission bits and the last-write
// time as the shell does, a move is a rename (a copy and a delete across file systems) and a
// delete removes the file; every result is an HRESULT.
//
// A copy or move can be cancelled through a check the caller passes: it is asked before the work
// begins and, while the work runs, as often as the system lets it be asked (POSIX: before each
// piece of at most 1 MiB; IFileOperation: in its progress notifications; SHFileOperationW: before
// the call only). A cancelled operation returns kShellCancelled; on POSIX what was written so far
// stays, as after a failed copy.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/text.h"

namespace kv {

// Operation codes of ShellItemOperation and ShellFileOperation (FO_MOVE, FO_COPY, FO_DELETE).
enum : uint32_t { kShellOpMove = 1, kShellOpCopy = 2, kShellOpDelete = 3 };

// True when the operation is to stop; called on the thread that runs the operation. Empty: no
// cancel.
using TShellCancelCheck = std::function<bool()>;
// The result of a cancelled operation: HRESULT_FROM_WIN32(ERROR_CANCELLED).
inline constexpr uint32_t kShellCancelled = 0x800704C7u;

// True on Windows NT with a major version of 6 or more; false on POSIX.
bool IsWinVistaOrLater();

// ShellItemOperation(owner, source, dest, flags, copy) with 0x102690 (FOF_NOCONFIRMATION,
// FOF_FILESONLY, FOF_NOCONFIRMMKDIR, FOF_NOERRORUI, FOF_NO_CONNECTED_ELEMENTS, FOFX_EARLYFAILURE),
// plus FOF_SILENT (0x4) when quiet. An HRESULT.
uint32_t ShellItemCopy(uintptr_t owner, const String& source, const String& dest, bool quiet,
                       const TShellCancelCheck& cancel = {});

// One IFileOperation on its own single-threaded COM apartment: op 2 copies source into the folder
// of dest under dest's name, op 3 deletes source, any other op moves it like a copy. Each step runs
// only while the results so far are not negative; the last result is returned (an HRESULT).
uint32_t ShellItemOperation(uintptr_t owner, const String& source, const String& dest, uint32_t flags, uint32_t op,
                            const TShellCancelCheck& cancel = {});

// ShellFileOperation(owner, source, dest, title, FO_COPY, flags) with 0x2691 (FOF_MULTIDESTFILES,
// FOF_NOCONFIRMATION, FOF_FILESONLY, FOF_NOCONFIRMMKDIR, FOF_NOERRORUI, FOF_NO_CONNECTED_ELEMENTS),
// plus FOF_SILENT when quiet.
uint32_t ShellFileCopy(uintptr_t owner, const String& source, const String& dest, bool quiet, const String& title,
                       const TShellCancelCheck& cancel = {});

// One SHFileOperationW: func on source (and dest, none when empty), flags plus
// FOF_SIMPLEPROGRESS (0x100) when title is not empty. Its result unchanged (0 for success);
// whether operations were aborted is not looked at. POSIX: an HRESULT.
uint32_t ShellFileOperation(uintptr_t owner, const String& source, const String& dest, const String& title,
                            uint32_t func, uint16_t flags, const TShellCancelCheck& cancel = {});

}  // namespace kv
