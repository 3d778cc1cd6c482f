// The engine against its floor, side by side in one run.
//
// The floor is what no engine can avoid: per request, the HAM's start and one poll, each
// inside the SIGBUS guard the engine uses (two sigaction calls and a sigsetjmp that saves the
// signal mask), on a register file whose status reads done at the first poll. The engine
// benchmarks run the same requests on the same register file through the request directory,
// the engine and its clock; the clock runs on virtual time, so nothing waits. Each iteration
// is one request; allocation counters are per request (or per poll), steady state.
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "EngineRig.h"
#include "Workload.h"

namespace {

using Bench::Chip;
using Bench::CmicDmaOperResult;
using Bench::CmicDmaRequest;
using Bench::EngineRig;
using Bench::requestOf;
using Hardware::Sand::dmaInProgress;
using Hardware::Sand::dmaSucceeded;
using Zel::U32;
using Zel::U64;

// Enough requests to fill the completed log (256 entries) before anything is measured.
constexpr U64 kWarmRequests = 300;

// ---- The floor --------------------------------------------------------------------------------

void BM_floor(benchmark::State& state) {
  Bench::FloorRig floor;
  U64 failed = 0;
  for (auto _ : state)
    if (floor.one() != dmaSucceeded()) ++failed;
  if (failed != 0) state.SkipWithError("a floor request did not succeed");
}
BENCHMARK(BM_floor);

// ---- Requests through the engine ------------------------------------------------------------

// Requests per iteration, counted allocations and the final check of every engine benchmark.
class Measured {
 public:
  Measured(benchmark::State& state, EngineRig& rig) : state_(state), rig_(rig) {
    succeededBefore_ = rig.succeeded();
    allocationsBefore_ = AllocationCounter::allocations();
  }
  // `expected` completions must have succeeded; `counter` gets the allocations per iteration.
  void finish(U64 expected, char const* counter) {
    U64 const allocations = AllocationCounter::allocations() - allocationsBefore_;
    if (state_.iterations() > 0)
      state_.counters[counter] =
          static_cast<double>(allocations) / static_cast<double>(state_.iterations());
    if (rig_.succeeded() - succeededBefore_ != expected)
      state_.SkipWithError("a request did not end dmaSucceeded");
  }

 private:
  benchmark::State& state_;
  EngineRig& rig_;
  U64 succeededBefore_;
  U64 allocationsBefore_;
};

void runEngine(benchmark::State& state, U32 numEntries, bool blocking) {
  EngineRig rig;
  Bench::RequestLoop loop(rig, numEntries, blocking);
  for (U64 i = 0; i < kWarmRequests; ++i) loop.one();
  Measured measured(state, rig);
  for (auto _ : state) loop.one();
  measured.finish(state.iterations(), "allocs_per_request");
}

void BM_engine_nonblocking(benchmark::State& state) {
  runEngine(state, 1, false);
}
BENCHMARK(BM_engine_nonblocking);

void BM_engine_blocking(benchmark::State& state) {
  runEngine(state, 1, true);
}
BENCHMARK(BM_engine_blocking);

// Per-request cost against transfer size: the engine's work does not depend on it, only the
// virtual time that passes does.
void BM_size(benchmark::State& state) {
  runEngine(state, static_cast<U32>(state.range(0)), false);
}
BENCHMARK(BM_size)->RangeMultiplier(16)->Range(1, 1 << 20);

// Every level of both facilities on, into a sink that drops the lines: the cost of composing.
class NullSink : public Zel::TraceSink {
 public:
  void line(Zel::TraceRecord const&) override {}
};

void BM_engine_trace_on(benchmark::State& state) {
  EngineRig rig;
  NullSink sink;
  Zel::traceSinkIs(&sink);
  {
    Bench::TraceLevels all{0x3FF};
    Bench::RequestLoop loop(rig, 1, false);
    for (U64 i = 0; i < kWarmRequests; ++i) loop.one();
    Measured measured(state, rig);
    for (auto _ : state) loop.one();
    measured.finish(state.iterations(), "allocs_per_request");
  }
  Zel::traceSinkIs(nullptr);
}
BENCHMARK(BM_engine_trace_on);

// A clock wake-up that finds the transfer still running: one guarded poll and a re-arm.
void BM_poll(benchmark::State& state) {
  EngineRig rig(Chip::fe1600, 0);
  rig.engine->dmaRequestTimeoutIs(1e12);
  rig.add(0, requestOf(1));
  rig.wake();
  Measured measured(state, rig);
  for (auto _ : state) rig.wake();
  measured.finish(0, "allocs_per_poll");
  if (rig.result(0) != dmaInProgress()) state.SkipWithError("the transfer did not stay running");
}
BENCHMARK(BM_poll);

// Per-request cost with `n` requests pending: each iteration completes the head (which
// starts the next) and the client asks again for the key just served, at the tail.
void BM_depth(benchmark::State& state) {
  EngineRig rig;
  Bench::DepthLoop loop(rig, static_cast<U32>(state.range(0)), kWarmRequests);
  Measured measured(state, rig);
  for (auto _ : state) loop.one();
  measured.finish(state.iterations(), "allocs_per_request");
  if (!loop.depthHeld()) state.SkipWithError("the queue depth drifted");
}
BENCHMARK(BM_depth)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000);

// doLogCompletedDma alone, into a full log: one eviction and one insertion per call.
void BM_log(benchmark::State& state) {
  U32 const max = static_cast<U32>(state.range(0));
  EngineRig rig;
  Bench::LogLoop loop(rig, max);
  Measured measured(state, rig);
  for (auto _ : state) loop.one();
  measured.finish(state.iterations(), "allocs_per_log");
  if (rig.engine->dmaCompletedLogs() != max) state.SkipWithError("the log is not full");
}
BENCHMARK(BM_log)->Arg(256)->Arg(65536);

}  // namespace
