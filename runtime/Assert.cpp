/*
 * Reports a failed assertion on stderr, flushed before abort() because abort need not flush
 * streams.
 */
#include "runtime/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace Zel {

void assertionFailed(char const* text, char const* file, int line, char const* function) noexcept {
  std::fprintf(stderr, "assertion failed: %s (%s:%d %s)\n", text, file, line, function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Zel
