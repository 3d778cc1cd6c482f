// The chip-side SIGBUS guard: lets a HAM operation that the generic interface calls directly
// (Arad's dosigTriggerDma and sigdmaOperResult) survive a bus error of its register access.
//
//   CmicDmaOperResult r = ChipSigbusGuard::run([&] { return access(); });
//
// run() installs the guard's handler (sigbus_catch), runs the access with the guard's jump point
// set and puts the action it found back (sigbus_restore) on every way out, an exception
// included. A bus error ends the access with the " SIGBUS caught " trace and dmaHwNotPresent.
// The guard is Zel::SigbusGuard with action records and a jump point of its own, separate from
// the engine's; its handler writes " sigbus " (level 1) and jumps back. A failure of sigaction
// prints perror's text and stops the process: without it the guard cannot work.
#pragma once

#include "chipham/ChipHamTrace.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/SigbusGuard.h"

namespace Hardware::Sand::ChipSigbusGuard {

struct Tag {
  static void onSignal() noexcept;
};
using Guard = Zel::SigbusGuard<Tag>;

// Installs the guard's handler for SIGBUS, keeping the action that was in force.
void sigbus_catch();
// Puts back the action that sigbus_catch() found.
void sigbus_restore();

// Nothing with a destructor is alive in `access`'s frames while it touches a register.
template <class Access>
CmicDmaOperResult run(Access const& access) {
  sigbus_catch();
  CmicDmaOperResult result;
  try {
    result = Guard::run(access, [] {
      ZEL_TRACE(chipHamTrace(), 8, " SIGBUS caught ");
      return dmaHwNotPresent();
    });
  } catch (...) {
    sigbus_restore();
    throw;
  }
  sigbus_restore();
  return result;
}

}  // namespace Hardware::Sand::ChipSigbusGuard
