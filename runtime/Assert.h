// Assertions for broken invariants of our own code. A failed assertion writes
// "assertion failed: <expression or message> (file:line function)" to stderr and stops the
// process with abort(). They stay on in every build: an invariant that no longer holds means
// the engine's state can no longer be trusted. Client input must never reach one.
#pragma once

#include "cmicdma/ZelExport.h"

namespace Zel {

[[noreturn]] ZEL_EXPORT void assertionFailed(char const* text, char const* file, int line,
                                             char const* function) noexcept;

}  // namespace Zel

// The message is the expression as written.
#define ZEL_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::Zel::assertionFailed(#expr, __FILE__, __LINE__, __func__))

// The message is the given text instead of the expression.
#define ZEL_ASSERT_MSG(expr, message) \
  ((expr) ? static_cast<void>(0) : ::Zel::assertionFailed(message, __FILE__, __LINE__, __func__))
