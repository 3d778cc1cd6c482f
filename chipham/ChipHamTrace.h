// The trace facility of the chip HAMs, "SandCmicDmaChipHam", shared by their sources.
// Every HAM line goes here; a prefixed line starts with "operation(" + name() + "): ".
#pragma once

#include <ios>

#include "platform/CmicDmaRequest.h"
#include "runtime/Trace.h"

namespace Hardware::Sand {

inline Zel::TraceFacility& chipHamTrace() {
  static Zel::TraceFacility& facility = Zel::traceFacility("SandCmicDmaChipHam");
  return facility;
}

// The FE chips' doTriggerDma line (FE1600 and FE3200 program the same fields).
inline void traceFeTriggerDma(Zel::Name const& name, CmicDmaRequest const& dmaRequest) {
  ZEL_TRACE(chipHamTrace(), 8,
            "doTriggerDma(" << name << "): " << dmaRequest.operation() << " SBUS Address 0x"
                            << std::hex << dmaRequest.sbusAddr().address() << " DMA address 0x"
                            << dmaRequest.dmaBufAddr() << std::dec << " entry size "
                            << dmaRequest.entrySizeBytes() << " numEntries "
                            << dmaRequest.numEntries());
}

}  // namespace Hardware::Sand
