// The poll path allocates nothing: a clock wake-up that finds the transfer still running makes
// one guarded poll of the HAM and re-arms the clock, on every chip HAM, without touching the
// heap; nor does a whole request once the engine is warm. A regression here fails CI; the
// benchmark's allocs_per_poll and allocs_per_request figures show the same.
#include <gtest/gtest.h>

#include <new>
#include <ostream>

#include "AllocationCounter.h"
#include "EngineRig.h"

namespace Bench {
// Test names and messages show the chip by name.
inline void PrintTo(Chip chip, std::ostream* os) {
  *os << chipName(chip);
}
}  // namespace Bench

namespace {

using Bench::Chip;

class PollAllocation : public ::testing::TestWithParam<Chip> {};

TEST(AllocCounter, CountsEveryAllocationOfTheProcess) {
  Zel::U64 const before = AllocationCounter::allocations();
  // An explicit call of the replaceable function: a new-expression may be elided.
  ::operator delete(::operator new(16));
  EXPECT_EQ(AllocationCounter::allocations() - before, 1u);
}

TEST_P(PollAllocation, WakeUpThatFindsTheTransferRunningAllocatesNothing) {
  Bench::EngineRig rig(GetParam(), 0);  // the status never shows done
  rig.engine->dmaRequestTimeoutIs(1e12);
  rig.add(0, Bench::requestOf(64));
  // The first wake-up may meet first-use work (a facility looked up, a buffer sized once).
  rig.wake();
  ASSERT_EQ(rig.result(0), Hardware::Sand::dmaInProgress());
  std::size_t const writes = rig.regs->writes();
  std::size_t const polls = rig.regs->statusReads();

  constexpr int kWakeUps = 100;
  Zel::U64 const before = AllocationCounter::allocations();
  for (int i = 0; i < kWakeUps; ++i) rig.wake();
  Zel::U64 const allocated = AllocationCounter::allocations() - before;

  EXPECT_EQ(allocated, 0u) << "allocations in " << kWakeUps << " wake-ups";
  // Each wake-up really polled the running transfer, and nothing restarted it.
  EXPECT_EQ(rig.regs->statusReads() - polls, static_cast<std::size_t>(kWakeUps));
  EXPECT_EQ(rig.regs->writes(), writes);
  EXPECT_EQ(rig.result(0), Hardware::Sand::dmaInProgress());
}

// A request served end to end, non-blocking and blocking (the config's request changed, the
// engine starts it, polls it done, logs, counts and writes the status), allocates nothing once
// the log is full and the queue's ring has its size: eviction reuses the log's node.
TEST_P(PollAllocation, RequestsServedEndToEndAllocateNothingOnceWarm) {
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Bench::EngineRig rig(GetParam(), 1);  // done at the first poll
    Bench::RequestLoop loop(rig, 64, blocking);
    // Warm-up: fill the log to its bound (256) so that every later completion evicts one.
    for (int i = 0; i < 300; ++i) loop.one();
    constexpr int kRequests = 200;
    Zel::U64 const before = AllocationCounter::allocations();
    for (int i = 0; i < kRequests; ++i) loop.one();
    EXPECT_EQ(AllocationCounter::allocations() - before, 0u)
        << "allocations in " << kRequests << " requests";
    EXPECT_EQ(rig.result(0), Hardware::Sand::dmaSucceeded());
    EXPECT_EQ(rig.engine->dmaCompletedLogs(), 256u);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryChip, PollAllocation, ::testing::ValuesIn(Bench::everyChip()),
                         [](auto const& info) { return Bench::chipName(info.param); });

}  // namespace
