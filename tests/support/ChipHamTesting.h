// Small scopes and comparisons that chip HAM tests share: all levels of a trace facility on for
// a test's life, a DMA memory window installed for a test's life, and the members of a HAM's
// in-progress flags as a list; with them the kit's SIGBUS pieces (SigbusTesting.h).
#pragma once

#include <utility>
#include <vector>

#include "SigbusTesting.h"
#include "chipham/DmaWindowTesting.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "platform/DmaMemory.h"
#include "runtime/Trace.h"
#include "runtime/Types.h"

namespace Hardware::Test {

// Switches every level of `facility` on, restoring the previous levels when it ends.
class TraceLevelsScope {
 public:
  explicit TraceLevelsScope(Zel::TraceFacility& facility, Zel::U32 mask = 0x3FF)
      : facility_(facility), previous_(facility.levels()) {
    facility_.levelsIs(mask);
  }
  ~TraceLevelsScope() { facility_.levelsIs(previous_); }
  TraceLevelsScope(TraceLevelsScope const&) = delete;
  TraceLevelsScope& operator=(TraceLevelsScope const&) = delete;

 private:
  Zel::TraceFacility& facility_;
  Zel::U32 previous_;
};

// Installs the DMA memory window [base, end) and makes the HAMs ask for it afresh; when it
// ends, no window is reported and nothing is cached, as at process start.
class DmaWindowScope {
 public:
  DmaWindowScope(Zel::U32 base, Zel::U32 end) {
    Hardware::dmaMemoryWindowIs(base, end);
    Hardware::Sand::udmaRangeCacheClear();
  }
  ~DmaWindowScope() {
    Hardware::dmaMemoryWindowIs(0, 0);
    Hardware::Sand::udmaRangeCacheClear();
  }
  DmaWindowScope(DmaWindowScope const&) = delete;
  DmaWindowScope& operator=(DmaWindowScope const&) = delete;
};

// The in-progress flags' members, in the order the flags list them.
using DirectionMembers = std::vector<std::pair<Sand::CmicDmaOperation, bool>>;
inline DirectionMembers membersOf(Sand::DirectionFlags const& flags) {
  DirectionMembers out;
  for (auto const& [op, value] : flags) out.emplace_back(op, value);
  return out;
}

}  // namespace Hardware::Test
