// The runs that look at an archive without unpacking it: the member list (-l) and the test of
// every member (-t). Both read the archive directory with the password; neither creates anything.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace kv {

// Lists the selected members with their real names: unpacked and stored size, method, AES
// strength, date and time, then a total line. kExitSuccess, or kExitFailure when the directory
// cannot be read (the reason on standard error) or a selector matched nothing.
// jobs: the threads that derive keys at once (0: the processors the process may run on), for both.
int RunList(const String& archive, const RawByteString& password, int32_t keyMode,
            const std::vector<String>& selectors, int32_t jobs = 0);

// Reads every selected encrypted member to its end (decrypted, authenticated, inflated, its size
// checked) and writes nothing; one line per member, going on past failures, then a summary.
// kExitSuccess when every member passed, else kExitFailure.
int RunTest(const String& archive, const RawByteString& password, int32_t keyMode,
            const std::vector<String>& selectors, int32_t jobs = 0);

class TZipRead;

// Shared by both: reads the directory; on failure writes the defined error line and the diagnosis
// on standard error, and returns false.
bool ReadDirectoryReported(TZipRead& reader, const String& archive);

}  // namespace kv
