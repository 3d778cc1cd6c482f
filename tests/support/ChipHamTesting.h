// Small scopes and comparisons that chip HAM tests share: all levels of a trace facility on for
// a test's life, a DMA memory window installed for a test's life, the comparison of two SIGBUS
// actions member by member, and the members of a HAM's in-progress flags as a list.
//
// A byte comparison of two struct sigaction fails even when the action is the same: glibc adds
// SA_RESTORER and a restorer address when it installs an action and fills only part of
// sa_mask. sameAction compares what the action means: handler, flags without SA_RESTORER, and
// every signal's membership of the mask.
#pragma once

#include <signal.h>

#include <utility>
#include <vector>

#include "chipham/DmaWindowTesting.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "platform/DmaMemory.h"
#include "runtime/Trace.h"
#include "runtime/Types.h"

namespace Hardware::Test {

// The kernel's flag for an action's return trampoline; <signal.h> does not export it.
inline constexpr int kSaRestorer = 0x04000000;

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

// The action in force for SIGBUS now.
inline struct sigaction currentSigbusAction() {
  struct sigaction a {};
  sigaction(SIGBUS, nullptr, &a);
  return a;
}

// The in-progress flags' members, in the order the flags list them.
using DirectionMembers = std::vector<std::pair<Sand::CmicDmaOperation, bool>>;
inline DirectionMembers membersOf(Sand::DirectionFlags const& flags) {
  DirectionMembers out;
  for (auto const& [op, value] : flags) out.emplace_back(op, value);
  return out;
}

inline bool sameAction(struct sigaction const& a, struct sigaction const& b) {
  bool const aInfo = (a.sa_flags & SA_SIGINFO) != 0;
  bool const bInfo = (b.sa_flags & SA_SIGINFO) != 0;
  if (aInfo != bInfo) return false;
  if (aInfo ? a.sa_sigaction != b.sa_sigaction : a.sa_handler != b.sa_handler) return false;
  if ((a.sa_flags & ~kSaRestorer) != (b.sa_flags & ~kSaRestorer)) return false;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&a.sa_mask, s) != sigismember(&b.sa_mask, s)) return false;
  return true;
}

}  // namespace Hardware::Test
