// The trace facility of the chip HAMs, "SandCmicDmaChipHam", shared by their sources.
// Every HAM line goes here; a prefixed line starts with "operation(" + name() + "): ".
#pragma once

#include "runtime/Trace.h"

namespace Hardware::Sand {

inline Zel::TraceFacility& chipHamTrace() {
  static Zel::TraceFacility& facility = Zel::traceFacility("SandCmicDmaChipHam");
  return facility;
}

}  // namespace Hardware::Sand
