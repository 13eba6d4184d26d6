// The line on standard error that follows each reported failure: what failed, in the words a user
// acts on, naming the member, the file or folder and the system's own text for the error.
#pragma once

#include "platform/text.h"
#include "zipformat/results.h"
#include "zipformat/zip_error.h"

namespace kv {

// Writes "kavrek: " + text as one line on standard error.
void Diagnose(const String& text);

// What an archive error means. member is the member in hand (empty while the directory is read),
// destFile the file it was going to.
String DiagnoseZipError(const EZipError& e, const String& archive, const String& member, const String& destFile);

// Words both the diagnosis and the lines of -t give for a member: its stored data cannot hold the
// encryption's header (and code); it gives more data than it declares.
String StoredTooShortText();
String BeyondDeclaredSizeText();

// The driver's failures: the archive is missing or a folder; it is not an archive with encrypted
// names; the destination could not be created (code: the system's code of that failure).
String DiagnoseMissingArchive(const String& archive);
String DiagnoseNoEncryptedNames(const String& archive);
String DiagnoseDestination(const String& destDir, uint32_t code);
// An empty destination argument (the run-time's report of the failed creation comes first).
String DiagnoseEmptyDestination();

// A file of the archive (the archive or one of its segment files) that could not be opened, with
// the system's text for code; a pipe or a device is named as such.
String DiagnoseUnopenable(const String& archive, const String& file, uint32_t code);

// For a name that looks like a segment file of a split archive (".z01", ".z02", ...): the text
// that asks for the main file instead; empty for any other name.
String SegmentGivenText(const String& archive);

}  // namespace kv
