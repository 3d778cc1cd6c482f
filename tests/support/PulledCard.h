// The pulled-card page: one page mapped from a file that was then truncated to nothing, so that
// every touch of it is a genuine bus error at the touching thread, as the kernel shows a register
// window whose device has gone. Made once per process, by the first call, and kept (a mapping
// outlives its descriptor); make it off the faulting path, before the first touch.
#pragma once

#include "runtime/Types.h"

namespace Hardware::Test {

Zel::U32 volatile* pulledCardPage();

// Reads the page: raises SIGBUS, and completes only if a handler returns. Keeps nothing with a
// destructor alive, so a handler may jump out of it.
void touchPulledCard();

}  // namespace Hardware::Test
