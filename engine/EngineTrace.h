// The engine's trace facility, "SandCmicDmaSm", and the prefix its lines share.
// A prefixed line reads "operation(objectName):" followed by the message pieces, which carry
// their own blanks; the object name is the request directory's name. Like ZEL_TRACE, nothing
// is composed while the level is off.
#pragma once

#include "runtime/Trace.h"

namespace Hardware::Sand {

inline Zel::TraceFacility& cmicDmaSmTrace() {
  static Zel::TraceFacility& facility = Zel::traceFacility("SandCmicDmaSm");
  return facility;
}

}  // namespace Hardware::Sand

#define CMICDMASM_TRACE(level, operation, objectName, pieces) \
  ZEL_TRACE(::Hardware::Sand::cmicDmaSmTrace(), level,        \
            operation << '(' << (objectName) << "):" << pieces)
