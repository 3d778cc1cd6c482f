/*
 * Throws the name-clash exception and formats messages in two passes, measuring before writing.
 */
#include "runtime/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Zel {

void throwNameInUseException(std::string const& message) {
  throw NameInUseException(message);
}

std::string formatMessage(char const* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its va_list, so it gets a copy.
  va_list copy;
  va_copy(copy, args);
  int const n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One extra byte for the terminating NUL, trimmed afterwards.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace Zel
