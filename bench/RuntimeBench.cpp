// Costs of the observability paths: an engine trace statement whose level is off, and a
// Ravelog record with and without a ring.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/EngineTrace.h"
#include "platform/CmicDmaRequestConfig.h"
#include "runtime/Ravelog.h"
#include "runtime/Trace.h"

namespace {

// An engine progress statement whose level is off, with the engine's usual arguments: its
// name (a function call), a key and a request, each with its own text form.
void BM_trace_off(benchmark::State& state) {
  Zel::TraceFacility& facility = Hardware::Sand::cmicDmaSmTrace();
  Zel::U32 const levelsBefore = facility.levels();
  facility.levelsIs(0);
  Zel::Ptr<Hardware::Sand::CmicDmaRequestConfigDir> const dir =
      Hardware::Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requestDir");
  Hardware::Sand::CmicDmaRequestKey key("l2-table", 7);
  Hardware::Sand::CmicDmaRequest const request(
      Hardware::Sand::dmaRead(), 0x1000, Hardware::Sand::CmicSbusAddr(0x10, 5), 64, 16, false);
  Zel::U64 const composedBefore = Zel::traceComposed();
  for (auto _ : state) {
    CMICDMASM_TRACE(8, "doTriggerDma", dir->name(), "Key " << key << " Request " << request);
    benchmark::DoNotOptimize(key);
  }
  facility.levelsIs(levelsBefore);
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
