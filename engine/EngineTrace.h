// The engine's trace facility, "SandCmicDmaSm", the prefix its lines share, and the text of a
// result in its Ravelog records.
// A prefixed line reads "operation(objectName):" followed by the message pieces, which carry
// their own blanks; the object name is the request directory's name. Like ZEL_TRACE, nothing
// is composed while the level is off. Inside the library a statement reaches the facility
// through a pointer set when the library is loaded, so that one whose level is off costs a load
// and a test; elsewhere cmicDmaSmTrace() gives the same facility.
#pragma once

#include "cmicdma/Export.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Trace.h"

namespace Hardware::Sand {

// A result's name for Ravelog records, also for a value outside the enumeration.
inline char const* resultName(CmicDmaOperResult r) {
  char const* n = cmicDmaOperResultName(r);
  return n != nullptr ? n : "CmicDmaOperResult(?)";
}

// The facility of every engine line (the library's insides, so not exported: the agent, the
// tests and the benchmarks find the same facility by its name).
inline Zel::TraceFacility& cmicDmaSmTrace() {
  static Zel::TraceFacility& facility = Zel::traceFacility("SandCmicDmaSm");
  return facility;
}

#ifdef cmicdma_EXPORTS
// Set while the library is loaded, before any engine can exist.
CMICDMA_NO_EXPORT extern Zel::TraceFacility* const engineTraceFacility;
#define CMICDMASM_FACILITY (*::Hardware::Sand::engineTraceFacility)
#else
#define CMICDMASM_FACILITY (::Hardware::Sand::cmicDmaSmTrace())
#endif

}  // namespace Hardware::Sand

#define CMICDMASM_TRACE(level, operation, objectName, pieces) \
  ZEL_TRACE(CMICDMASM_FACILITY, level, operation << '(' << (objectName) << "):" << pieces)
