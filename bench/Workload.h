// The fixed workload whose instructions tools/bench-instructions counts under callgrind.
//
// The engine workload runs n non-blocking requests through the engine on the in-process
// register file (Bench::requestsMeasured), after a warm-up that fills the completed log; the
// floor workload runs n floor requests (Bench::floorMeasured). Callgrind collects only inside
// the measured function (--toggle-collect), so set-up, warm-up and tear-down are not counted
// and the total divided by n is the instructions per request, the same from run to run.
#pragma once

#include <cstdint>

namespace Bench {

// Each builds its rig, warms it up, runs its measured function and checks that all n requests
// succeeded; false (after a line on stderr) when one did not.
bool engineWorkload(std::uint64_t n);
bool floorWorkload(std::uint64_t n);

}  // namespace Bench
