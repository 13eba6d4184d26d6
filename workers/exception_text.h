// The text of the exception being handled, for the workers' catch-alls and block loops.
#pragma once

#include "platform/text.h"

namespace kv {

// Call inside a catch block: the message of a kv::Exception, the what() of any other standard
// exception, or "Unknown exception". Never raises.
String CurrentExceptionMessage() noexcept;

}  // namespace kv
