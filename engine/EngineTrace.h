// The engine's trace facility, "SandCmicDmaSm", the prefix its lines share, and the text of a
// result in its Ravelog records.
// A prefixed line reads "operation(objectName):" followed by the message pieces, which carry
// their own blanks; the object name is the request directory's name. Like ZEL_TRACE, nothing
// is composed while the level is off.
#pragma once

#include "platform/CmicDmaRequest.h"
#include "runtime/Trace.h"

namespace Hardware::Sand {

// A result's name for Ravelog records, also for a value outside the enumeration.
inline char const* resultName(CmicDmaOperResult r) {
  char const* n = cmicDmaOperResultName(r);
  return n != nullptr ? n : "CmicDmaOperResult(?)";
}

inline Zel::TraceFacility& cmicDmaSmTrace() {
  static Zel::TraceFacility& facility = Zel::traceFacility("SandCmicDmaSm");
  return facility;
}

}  // namespace Hardware::Sand

#define CMICDMASM_TRACE(level, operation, objectName, pieces) \
  ZEL_TRACE(::Hardware::Sand::cmicDmaSmTrace(), level,        \
            operation << '(' << (objectName) << "):" << pieces)
