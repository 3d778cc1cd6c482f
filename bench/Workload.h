// The fixed workload whose instructions tools/bench-instructions counts under callgrind.
//
// requestsMeasured(n) runs n non-blocking requests through the engine on the in-process
// register file, after a warm-up that fills the completed log. Callgrind collects only inside
// requestsMeasured (--toggle-collect), so set-up, warm-up and tear-down are not counted and
// the total divided by n is the instructions per request, the same from run to run.
#pragma once

#include <cstdint>

namespace Bench {

// Builds the rig, warms it up, runs requestsMeasured(n) and checks that all n succeeded;
// returns false (after a line on stderr) when one did not.
bool instructionWorkload(std::uint64_t n);

}  // namespace Bench
