// POSIX has no ANSI code page: Windows-1252 stands in for it, so a password gives the same bytes
// as on a Western Windows system.
#include "platform/text.h"

namespace kv {

String AnsiToString(std::string_view bytes) { return Cp1252ToString(bytes); }
RawByteString StringToAnsi(std::u16string_view text) { return StringToCp1252(text); }

}  // namespace kv
