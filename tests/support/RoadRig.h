// RoadRig: the road fixture. The shared engine rig (EngineTestRig.h) with what a road test
// watches: the DMA memory window [0x1000, 0x100000), every trace level of the chip HAMs on and
// the engine's at `engineLevels`, and a journal (RoadJournal.h) of the trace lines and of the
// status directory's notifications. The owner sets `ham` (over a JournalRegisters, when the
// chip's accesses are to be seen too) and calls makeEngine(). When the rig goes, the engine and
// the HAM go first (before the journal their register file writes into), then the levels and
// the window are put back to none.
#pragma once

#include "EngineTestRig.h"
#include "RoadJournal.h"
#include "chipham/DmaWindowTesting.h"
#include "platform/DmaMemory.h"
#include "runtime/Trace.h"

namespace Hardware::Test {

template <class Ham = Sand::SandCmicDmaChipHam>
struct RoadRig : EngineTestRig<Ham> {
  static constexpr Zel::U32 kWindowBase = 0x1000;
  static constexpr Zel::U32 kWindowEnd = 0x100000;

  explicit RoadRig(char const* engineLevels = "SandCmicDmaSm=all") {
    Hardware::dmaMemoryWindowIs(kWindowBase, kWindowEnd);
    Sand::udmaRangeCacheClear();
    Zel::traceConfigIs("SandCmicDmaChipHam=all");
    Zel::traceConfigIs(engineLevels);
  }
  ~RoadRig() {
    this->engine = nullptr;
    this->ham = nullptr;
    Zel::traceConfigIs("SandCmicDmaSm=0;SandCmicDmaChipHam=0");
    Hardware::dmaMemoryWindowIs(0, 0);
    Sand::udmaRangeCacheClear();
  }
  RoadRig(RoadRig const&) = delete;
  RoadRig& operator=(RoadRig const&) = delete;

  Journal journal;
  JournalSink sink{journal};
  StatusDirWatcher statusWatcher{journal, this->statusDir};
};

}  // namespace Hardware::Test
