/*
 * Rethrows the exception in flight to learn its type, then returns a text for it.
 */
#include "workers/exception_text.h"

#include <exception>
#include <new>

#include "platform/exceptions.h"

namespace kv {

String CurrentExceptionMessage() noexcept {
  try {
    try {
      // With no exception being handled, this would end the program.
      throw;
    } catch (const Exception& e) {
      return e.Message();
    } catch (const std::bad_alloc&) {
      return u"Out of memory";
    } catch (const std::exception& e) {
      return Utf8ToString(e.what());
    } catch (...) {
      return u"Unknown exception";
    }
  } catch (...) {
    // Building the text can itself raise, and an exception leaving a noexcept function would end
    // the program.
    return String();
  }
}

}  // namespace kv
