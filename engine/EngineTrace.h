// The engine's trace facility, "SandCmicDmaSm", the prefix its lines share, and the text of a
// result in its Ravelog records.
// A prefixed line reads "operation(objectName):" followed by the message pieces, which carry
// their own blanks; the object name is the request directory's name. Like ZEL_TRACE, nothing
// is composed while the level is off. Inside the library a statement tests the facility's levels
// at a fixed place, so that one whose level is off costs a load and a test; elsewhere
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
// Inside the library the facility is the one the runtime gives for the name, found while the
// library is loaded (before any engine can exist), so that a reference obtained by name before
// the library was loaded is the very object the engine writes through (one name, one facility).
// Its levels are mirrored into a word at a fixed place, which every statement tests with one
// load; the facility keeps the word up to date whichever way its levels are set.
struct EngineTraceFacility {
  EngineTraceFacility() : facility(&Zel::traceFacility("SandCmicDmaSm")) {
    facility->levelsMirrorIs(&levels);
  }
  Zel::TraceFacility* const facility;
  std::atomic<Zel::U32> levels{1};
};
CMICDMA_NO_EXPORT extern EngineTraceFacility engineTrace;
#define CMICDMASM_FACILITY (*::Hardware::Sand::engineTrace.facility)
// The facility's levels, read at their fixed place.
#define CMICDMASM_LEVELS() (::Hardware::Sand::engineTrace.levels.load(std::memory_order_relaxed))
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
  CMICDMASM_TRACE_IN(CMICDMASM_LEVELS(), level, operation, objectName, pieces)
// The same with the levels read before: statements that follow one another with nothing between
// them that could change the levels (no notification reaches a client, no handler runs) test
// one read of them, `levels` (CMICDMASM_LEVELS()).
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
