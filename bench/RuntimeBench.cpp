// Costs of the runtime's observability paths: a trace statement whose level is off, and a
// Ravelog record with and without a ring.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/Ravelog.h"
#include "runtime/Trace.h"

namespace {

// The arguments an engine progress line carries: its name, a key and a few numbers.
void BM_trace_off(benchmark::State& state) {
  Zel::TraceFacility& facility = Zel::traceFacility("BenchTraceOff");
  facility.levelsIs(0);
  std::string const name = "requestDir";
  std::string const keyName = "l2-table";
  Zel::U32 id = 7;
  Zel::U64 const composedBefore = Zel::traceComposed();
  for (auto _ : state) {
    ZEL_TRACE(facility, 8,
              "doTriggerDma(" << name << "): key " << keyName << ":" << id << " entries " << 64
                              << " estimate " << 0.0000448);
    benchmark::DoNotOptimize(id);
  }
  if (Zel::traceComposed() != composedBefore) state.SkipWithError("a disabled trace composed");
}
BENCHMARK(BM_trace_off);

void BM_ravelog(benchmark::State& state) {
  std::string const path = "/tmp/cmicdma-bench-ravelog." + std::to_string(::getpid());
  Zel::ravelogOpen(path);
  Zel::U32 id = 0;
  for (auto _ : state) {
    ZEL_RAVELOG("%s: request %s:%u failed", "requestDir", "l2-table", id);
    ++id;
  }
  Zel::ravelogClose();
  std::remove(path.c_str());
}
BENCHMARK(BM_ravelog);

void BM_ravelog_dropped(benchmark::State& state) {
  Zel::ravelogClose();
  Zel::U32 id = 0;
  for (auto _ : state) {
    ZEL_RAVELOG("%s: request %s:%u failed", "requestDir", "l2-table", id);
    ++id;
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_ravelog_dropped);

}  // namespace
