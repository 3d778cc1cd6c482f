// The engine's trace facility, "SandCmicDmaSm", the prefix its lines share, and the text of a
// result in its Ravelog records.
// A prefixed line reads "operation(objectName):" followed by the message pieces, which carry
// their own blanks; the object name is the request directory's name. Like ZEL_TRACE, nothing
// is composed while the level is off. Inside the library a statement reaches the facility
// at its fixed place, so that one whose level is off costs a load and a test; elsewhere
// cmicDmaSmTrace() gives the same facility, found by its name.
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
// Inside the library the facility is the library's own, at a fixed place, so that a statement
// reads its levels without first loading where it is: made and registered under its name while
// the library is loaded, before any engine can exist, and never destroyed (a line may be
// written from another object's destructor at exit).
class EngineTraceFacility {
 public:
  EngineTraceFacility() : facility("SandCmicDmaSm") { Zel::traceFacilityAdopt(facility); }
  // Leaves the facility in place: a union's member is destroyed only when its owner says so.
  ~EngineTraceFacility() {}  // NOLINT(modernize-use-equals-default): "= default" is deleted here
  EngineTraceFacility(EngineTraceFacility const&) = delete;
  EngineTraceFacility& operator=(EngineTraceFacility const&) = delete;
  union {
    Zel::TraceFacility facility;
  };
};
CMICDMA_NO_EXPORT extern EngineTraceFacility engineTrace;
#define CMICDMASM_FACILITY (::Hardware::Sand::engineTrace.facility)
#else
#define CMICDMASM_FACILITY (::Hardware::Sand::cmicDmaSmTrace())
#endif

}  // namespace Hardware::Sand

#ifdef cmicdma_EXPORTS
// Inside the library, where every statement is in a member function of the engine or of a
// request reactor, the line is composed out of line (Zel::traceComposed) from copies of what it
// shows, taken only when the level is on: a statement whose level is off costs a load and a test
// and keeps nothing of its function's in memory or in registers. A piece that shows a
// polymorphic object through a reference (an exception's what()) is read into a local first,
// as the copy would be sliced.
#define CMICDMASM_TRACE(level, operation, objectName, pieces) \
  CMICDMASM_TRACE_IN(CMICDMASM_FACILITY.levels(), level, operation, objectName, pieces)
// The same with the levels read before: statements that follow one another with nothing between
// them that could change the levels (no notification reaches a client, no handler runs) test
// one read of them, `levels` (CMICDMASM_FACILITY.levels()).
#define CMICDMASM_TRACE_IN(levels, level, operation, objectName, pieces)            \
  do {                                                                              \
    if ((((levels) >> (level)) & 1u) != 0) [[unlikely]] {                           \
      ::Zel::traceComposed(CMICDMASM_FACILITY, level, __FILE__, __LINE__, __func__, \
                           [=, this](std::ostream& cmicDmaSmTraceOs_) {             \
                             cmicDmaSmTraceOs_ << operation << '(' << (objectName)  \
                                               << "):" << pieces;                   \
                           });                                                      \
    }                                                                               \
  } while (0)
#else
#define CMICDMASM_TRACE(level, operation, objectName, pieces) \
  ZEL_TRACE(CMICDMASM_FACILITY, level, operation << '(' << (objectName) << "):" << pieces)
#endif
