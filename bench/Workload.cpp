#include "Workload.h"

#include <cstdio>

#include "EngineRig.h"

namespace Bench {

// Not inlined, so that callgrind can switch collection on and off at its entry and exit.
[[gnu::noinline]] void requestsMeasured(RequestLoop& loop, std::uint64_t n) {
  // one() returns no result, so the caller judges success from the engine's completion count.
  for (std::uint64_t i = 0; i < n; ++i) loop.one();
}
[[gnu::noinline]] std::uint64_t floorMeasured(FloorRig& floor, std::uint64_t n) {
  std::uint64_t succeeded = 0;
  for (std::uint64_t i = 0; i < n; ++i) succeeded += floor.one() == Hardware::Sand::dmaSucceeded();
  return succeeded;
}

bool floorWorkload(std::uint64_t n) {
  FloorRig floor;
  // The warm-up runs outside floorMeasured, which the instruction count collects whole.
  for (int i = 0; i < 300; ++i) floor.one();
  if (std::uint64_t const succeeded = floorMeasured(floor, n); succeeded != n) {
    std::fprintf(stderr, "workload: %llu of %llu floor requests succeeded\n",
                 static_cast<unsigned long long>(succeeded), static_cast<unsigned long long>(n));
    return false;
  }
  return true;
}

bool engineWorkload(std::uint64_t n) {
  EngineRig rig;
  RequestLoop loop(rig, 1, false);
  for (int i = 0; i < 300; ++i) loop.one();
  // The count includes the warm-up: if all succeed it is 301 here, one from the loop's constructor
  // and 300 above, so only the difference is compared with n.
  Zel::U64 const before = rig.succeeded();
  requestsMeasured(loop, n);
  if (rig.succeeded() - before != n) {
    std::fprintf(stderr, "workload: %llu of %llu requests succeeded\n",
                 static_cast<unsigned long long>(rig.succeeded() - before),
                 static_cast<unsigned long long>(n));
    return false;
  }
  return true;
}

}  // namespace Bench
