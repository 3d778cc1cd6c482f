// The chip-side SIGBUS guard: lets a HAM operation that the generic interface calls directly
// (Arad's dosigTriggerDma and sigdmaOperResult) survive a bus error of its register access.
//
//   ChipSigbusGuard::sigbus_catch();
//   if (sigsetjmp(ChipSigbusGuard::jumpPoint, 1) == 0) { access...; sigbus_restore(); }
//   else { " SIGBUS caught " trace; result dmaHwNotPresent; sigbus_restore(); }
//
// The action records and the jump point are process-wide, separate from the engine's guard,
// and used by one guarded access at a time (the single activity thread). The handler writes
// " sigbus " (level 1) with async-signal-safe calls only and jumps back. A failure of
// sigaction prints perror's text and stops the process: without it the guard cannot work.
#pragma once

#include <csetjmp>

namespace Hardware::Sand::ChipSigbusGuard {

// The guarded access's jump point; the caller sets it with sigsetjmp(jumpPoint, 1).
extern sigjmp_buf jumpPoint;

// Installs the guard's handler for SIGBUS, keeping the action that was in force.
void sigbus_catch();
// Puts back the action that sigbus_catch() found.
void sigbus_restore();

}  // namespace Hardware::Sand::ChipSigbusGuard
