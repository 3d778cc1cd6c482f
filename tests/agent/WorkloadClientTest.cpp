// The workload client over a fake engine: it drives the directories as the engine's contract
// expects, and its verification catches every kind of wrong transfer.
#include "agent/WorkloadClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "FakeDmaEngine.h"

namespace Agent {
namespace {

using Test::FakeDmaEngine;
namespace Sand = Hardware::Sand;

// The engine and the client's DmaSlice are both given this as the bus address of dma[0], so the
// two agree on which byte a bus address means.
constexpr std::uint32_t kBus = 0x100000;

// Needs a virtual time installed by the test.
struct Rig {
  // Members are built in the order written and destroyed in reverse. The loop can therefore take
  // the clock here, and the client goes first, then the engine, before the bytes and directories
  // they were given.
  Zel::Ptr<Zel::Clock> clock = Zel::Clock::ClockIs();
  Zel::ActivityLoop loop{clock};
  Zel::Ptr<Sand::CmicDmaRequestConfigDir> dir =
      Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("chip-0");
  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir =
      Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("chip-0.status");
  WorkloadSettings settings;
  std::vector<std::uint8_t> dma;
  std::unique_ptr<FakeDmaEngine> engine;
  std::unique_ptr<WorkloadClient> client;

  explicit Rig(WorkloadSettings s, bool peek = true) : settings(s) {
    // The buffer gets its full size before its address is handed out. A later resize could move
    // the bytes and leave the engine and the client with stale pointers.
    dma.resize(WorkloadClient::dmaBytesNeeded(s));
    // One entry more than the client needs, so that a transfer running one entry past the last one
    // still lands inside the table.
    std::size_t const tableBytes =
        std::size_t{WorkloadClient::tableEntriesNeeded(s) + 1} * s.entrySize;
    engine = std::make_unique<FakeDmaEngine>(dir, statusDir, clock, dma.data(), kBus, tableBytes);
    TableAccess table;
    table.sbusAddr = [](std::uint32_t e) { return Sand::CmicSbusAddr(e, 1); };
    // With `peek` false the function stays empty, and the client has to judge a transfer by what
    // it reads back over DMA.
    if (peek)
      table.peek = [this](std::uint32_t e, std::span<std::uint8_t> out) {
        // The span's length serves as the entry size too, so a caller must ask for exactly one
        // entry: entry 3 of 12 bytes is copied from byte 36.
        std::memcpy(out.data(), engine->table().data() + std::size_t{e} * out.size(), out.size());
        return true;
      };
    client = std::make_unique<WorkloadClient>("chip-0", "fake", s, dir, statusDir, clock,
                                              DmaSlice{dma.data(), kBus, dma.size()}, table);
  }

  void run() {
    client->start();
    // At most 100000 steps of 10 microseconds, which is one second of virtual time. A client that
    // gets stuck thus ends the loop, and the test's own check of done() fails instead of the test
    // hanging.
    for (int i = 0; i < 100000 && !client->done(); ++i) loop.advanceBy(0.00001);
  }
};

// The common load: 400 requests of 1 to 40 entries, so 12 to 480 bytes each, with a fixed seed so
// that a run can be repeated. Tests change single fields of their own copy, and several of them
// rely on the 400 and on the 4 outstanding.
WorkloadSettings mixed() {
  WorkloadSettings s;
  s.requests = 400;
  s.entriesMin = 1;
  s.entriesMax = 40;
  s.entrySize = 12;
  s.blockingPercent = 20;
  s.outstanding = 4;
  s.withdrawPercent = 10;
  s.seed = 7;
  return s;
}

TEST(WorkloadClient, DrivesEveryRequestToItsFinalResultAndVerifiesTheBytes) {
  // The virtual time must exist before the rig, whose first member fetches the clock. Being
  // declared first, it also outlives the rig.
  Zel::VirtualTime time(1.0);
  Rig rig(mixed());
  rig.run();
  ASSERT_TRUE(rig.client->done());
  ChipReport const& r = rig.client->report();
  EXPECT_EQ(r.requests, 400u);
  // The results are keyed by name, and at() throws if the name is missing, so a run without a
  // single success fails here as well.
  EXPECT_EQ(r.results.at("dmaSucceeded"), 400u);
  EXPECT_EQ(r.latency.count(), 400u);
  EXPECT_EQ(r.mismatches, 0u);
  EXPECT_EQ(r.unexplained, 0u);
  // Without this, zero mismatches could also mean that nothing was compared.
  EXPECT_GT(r.bytesVerified, 0u);
  EXPECT_TRUE(rig.client->problems().empty());
  // Kept `outstanding` in flight, sent blocking requests only to an idle engine.
  EXPECT_EQ(rig.engine->maxPending, 4u);
  // Some blocking requests must have been served, or the zero on the next line would prove
  // nothing.
  EXPECT_GT(rig.engine->servedBlocking, 0u);
  EXPECT_EQ(rig.engine->blockingWhileBusy, 0u);
  // Keys were reused (versions above 1) and withdrawn (generations above 0).
  Zel::U32 highest = 0;
  bool withdrawn = false;
  for (auto const& [key, version] : rig.engine->highestVersion) {
    highest = std::max(highest, version);
    withdrawn = withdrawn || key.id() > 0;
  }
  EXPECT_GT(highest, 1u);
  EXPECT_TRUE(withdrawn);

  // Withdrawing everything after the run has to clear both sides, the configs and the statuses
  // written for them.
  rig.client->withdrawAll();
  EXPECT_EQ(rig.dir->requestConfigs(), 0u);
  EXPECT_EQ(rig.statusDir->statuses(), 0u);
}

// Every call has its own virtual time and rig, so two runs share no clock reading, table or client
// state. The table is returned by value because the engine holding it is gone once the function
// returns.
std::vector<std::uint8_t> tableAfterRun(WorkloadSettings const& s) {
  Zel::VirtualTime time(1.0);
  Rig rig(s);
  rig.run();
  return rig.engine->table();
}

TEST(WorkloadClient, SameSeedLaysTheSameBytes) {
  WorkloadSettings other = mixed();
  // The seed is the one setting that differs, so different bytes can come from nothing else in the
  // settings.
  other.seed = 8;
  EXPECT_EQ(tableAfterRun(mixed()), tableAfterRun(mixed()));
  EXPECT_NE(tableAfterRun(mixed()), tableAfterRun(other));
}

// The two flags after `peek` say whether a count must be above zero or exactly zero. How often a
// fault strikes depends on the random load, so no number is fixed.
struct FaultCase {
  char const* name;
  FakeDmaEngine::Fault fault;
  bool peek;
  bool mismatches;
  bool unexplained;
};

class WorkloadClientFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WorkloadClientFaults, AreFoundAndReported) {
  FaultCase const& c = GetParam();
  WorkloadSettings s = mixed();
  s.withdrawPercent = 0;
  Zel::VirtualTime time(1.0);
  Rig rig(s, c.peek);
  // Set before the run, so the fault is in force from the first request.
  rig.engine->fault = c.fault;
  rig.run();
  ASSERT_TRUE(rig.client->done());
  ChipReport const& r = rig.client->report();
  // Both counts are checked in both directions: a wrong byte must not show up as an unexplained
  // result, nor a failed request as a mismatch.
  EXPECT_EQ(r.mismatches > 0, c.mismatches);
  EXPECT_EQ(r.unexplained > 0, c.unexplained);
  EXPECT_FALSE(rig.client->problems().empty());
}

// The first four faults spoil bytes and must appear as mismatches. The last one makes requests
// fail while the settings do not announce failures, so it must appear as unexplained results with
// no mismatch.
INSTANTIATE_TEST_SUITE_P(Cases, WorkloadClientFaults,
                         ::testing::Values(FaultCase{.name = "corruptRead",
                                                     .fault = FakeDmaEngine::Fault::corruptRead,
                                                     .peek = true,
                                                     .mismatches = true,
                                                     .unexplained = false},
                                           // Without a look at the table, a neighbour overwritten
                                           // is found by its read-back.
                                           FaultCase{.name = "writeTooFarNoPeek",
                                                     .fault = FakeDmaEngine::Fault::writeTooFar,
                                                     .peek = false,
                                                     .mismatches = true,
                                                     .unexplained = false},
                                           FaultCase{.name = "writeTooFar",
                                                     .fault = FakeDmaEngine::Fault::writeTooFar,
                                                     .peek = true,
                                                     .mismatches = true,
                                                     .unexplained = false},
                                           FaultCase{.name = "readTooFar",
                                                     .fault = FakeDmaEngine::Fault::readTooFar,
                                                     .peek = true,
                                                     .mismatches = true,
                                                     .unexplained = false},
                                           FaultCase{.name = "failWrites",
                                                     .fault = FakeDmaEngine::Fault::failWrites,
                                                     .peek = true,
                                                     .mismatches = false,
                                                     .unexplained = true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(WorkloadClient, InjectedFailuresAreExplainedAndForgetTheirRange) {
  WorkloadSettings s = mixed();
  // The same fault as the failWrites case above, but announced: the failures are still counted
  // under dmaFailed, yet none is unexplained.
  s.failuresExpected = true;
  Zel::VirtualTime time(1.0);
  Rig rig(s);
  rig.engine->fault = FakeDmaEngine::Fault::failWrites;
  rig.run();
  ChipReport const& r = rig.client->report();
  EXPECT_GT(r.results.at("dmaFailed"), 0u);
  EXPECT_EQ(r.unexplained, 0u);
  EXPECT_EQ(r.mismatches, 0u);  // nothing was ever known, so nothing was compared
  EXPECT_EQ(r.bytesVerified, 0u);
}

TEST(WorkloadClient, AfterThePullOnlyHwNotPresentIsExplained) {
  Zel::VirtualTime time(1.0);
  Rig rig(mixed());
  std::uint64_t pulledAt = 0;
  rig.client->afterCompletionIs([&](std::uint64_t n) {
    // The callback receives the number of completions so far. Testing for equality makes the pull
    // happen once, right after the 100th.
    if (n == 100) {
      pulledAt = n;
      rig.client->pulledIs(true);
    }
  });
  rig.run();
  EXPECT_EQ(pulledAt, 100u);
  // The fake engine keeps succeeding: every request counted after the pull is a fault.
  EXPECT_EQ(rig.client->report().unexplained, 300u);
}

}  // namespace
}  // namespace Agent

namespace Agent {
namespace {

// Runs until `until` holds (or the step budget is spent).
template <class Pred>
void runWhile(Rig& rig, Pred pred) {
  // The condition is tested before each step, so one that is already false costs no time. A spent
  // budget is not reported, so the caller has to check the state it waited for.
  for (int i = 0; i < 100000 && pred(); ++i) rig.loop.advanceBy(0.00001);
}

TEST(WorkloadClient, TellsEachEndedRequestOnceWithItsTimes) {
  Zel::VirtualTime time(1.0);
  Rig rig(mixed());
  std::vector<RequestEnd> ends;
  rig.client->requestEndedIs([&](RequestEnd const& e) { ends.push_back(e); });
  rig.run();
  ASSERT_TRUE(rig.client->done());
  ChipReport const& r = rig.client->report();
  ASSERT_EQ(ends.size(), r.requests);
  std::map<std::string, std::uint64_t> results;
  for (RequestEnd const& e : ends) {
    // The tally is rebuilt from the callbacks under the same names that the report uses, so the
    // two maps can be compared whole.
    ++results[Sand::cmicDmaOperResultName(e.result)];
    EXPECT_FALSE(e.withdrawn);
    // Virtual time began at 1.0, so no request can have been submitted earlier.
    EXPECT_LE(1.0, e.submitted);
    EXPECT_LE(e.submitted, e.started) << e.key;
    EXPECT_LE(e.started, e.ended) << e.key;
    EXPECT_GE(e.configVersion, 1u);
  }
  EXPECT_EQ(results, r.results);
  // The chip's active time runs from its first start to its last final status.
  EXPECT_EQ(r.firstStart, std::min_element(ends.begin(), ends.end(), [](auto& a, auto& b) {
                            return a.started < b.started;
                          })->started);
  EXPECT_EQ(r.lastEnd, std::max_element(ends.begin(), ends.end(), [](auto& a, auto& b) {
                         return a.ended < b.ended;
                       })->ended);
  // The rate counts active time only: 400 requests over an active span of 0.5 seconds would be 800
  // a second.
  EXPECT_DOUBLE_EQ(r.transfersPerSecond(), 400 / (r.lastEnd - r.firstStart));
}

TEST(WorkloadClient, ThousandsInFlightAreAllServed) {
  WorkloadSettings s = mixed();
  s.outstanding = 3000;
  s.requests = 12000;
  s.entriesMax = 2;
  // Blocking requests go to an idle engine only, so a single one would force the queue to drain
  // and get in the way of keeping 3000 pending.
  s.blockingPercent = 0;
  Zel::VirtualTime time(1.0);
  Rig rig(s);
  rig.run();
  ASSERT_TRUE(rig.client->done());
  EXPECT_EQ(rig.client->report().results.at("dmaSucceeded"), 12000u);
  EXPECT_EQ(rig.client->report().mismatches, 0u);
  EXPECT_EQ(rig.engine->maxPending, 3000u);
}

TEST(WorkloadClient, AfterStopIssuingOnlyTheRequestsInFlightEnd) {
  Zel::VirtualTime time(1.0);
  Rig rig(mixed());
  rig.client->start();
  runWhile(rig, [&] { return rig.client->completed() < 100; });
  rig.client->stopIssuing();
  // Read after the stop, so that any request issued while the rest drain would show as a
  // difference below.
  std::uint64_t const issued = rig.client->issued();
  runWhile(rig, [&] { return rig.client->inFlight() > 0; });
  EXPECT_EQ(rig.client->inFlight(), 0u);
  EXPECT_EQ(rig.client->issued(), issued);
  EXPECT_EQ(rig.client->report().requests, issued);
  EXPECT_LT(issued, 400u);
  // Stopping early is not the same as finishing: the client still does not call itself done,
  // although nothing is in flight.
  EXPECT_FALSE(rig.client->done());
  EXPECT_EQ(rig.client->withdrawInFlight(), 0u);
  EXPECT_TRUE(rig.client->problems().empty());
}

TEST(WorkloadClient, StopWhenIsAskedBeforeEveryNewRequest) {
  WorkloadSettings s = mixed();
  s.blockingPercent = 100;  // served in place, one after another within one tick
  Zel::VirtualTime time(1.0);
  Rig rig(s);
  // Since many requests can complete within one tick, a client that asked once a tick would go
  // past 10. Exactly 10 issued shows that it asks between requests.
  rig.client->stopWhenIs([&] { return rig.client->completed() >= 10; });
  rig.run();
  EXPECT_FALSE(rig.client->issuing());
  EXPECT_EQ(rig.client->issued(), 10u);
  EXPECT_EQ(rig.client->report().requests, 10u);
}

TEST(WorkloadClient, WithdrawInFlightRemovesWhatHasNotEndedAndKeepsWhatHas) {
  WorkloadSettings s = mixed();
  s.blockingPercent = 0;
  // With the client's own withdrawals off, the ones made by withdrawInFlight are the only ones to
  // expect.
  s.withdrawPercent = 0;
  Zel::VirtualTime time(1.0);
  Rig rig(s);
  std::vector<RequestEnd> withdrawn;
  rig.client->requestEndedIs([&](RequestEnd const& e) {
    if (e.withdrawn) withdrawn.push_back(e);
  });
  rig.client->start();
  runWhile(rig, [&] { return rig.client->completed() < 50; });
  // A paused engine completes nothing, so requests pile up until all the `outstanding` places are
  // taken.
  rig.engine->paused = true;
  runWhile(rig, [&] { return rig.client->inFlight() < s.outstanding; });
  rig.loop.advanceBy(0.001);
  // Issuing stops before the withdrawal, so that the places it frees are not filled with new
  // requests and the count in flight can be checked against zero.
  rig.client->stopIssuing();
  unsigned const inFlight = rig.client->inFlight();
  ASSERT_EQ(inFlight, s.outstanding);
  EXPECT_EQ(rig.client->withdrawInFlight(), inFlight);
  EXPECT_EQ(rig.client->inFlight(), 0u);
  EXPECT_EQ(rig.client->report().withdrawn, inFlight);
  ASSERT_EQ(withdrawn.size(), inFlight);
  for (RequestEnd const& e : withdrawn) {
    EXPECT_EQ(rig.dir->requestConfig(e.key), nullptr) << e.key;
    EXPECT_EQ(rig.statusDir->status(e.key), nullptr) << e.key;
  }
  // Withdrawn requests have their own count and are left out of `requests`.
  EXPECT_EQ(rig.client->report().requests, rig.client->completed());
  // The engine may come back: nothing withdrawn is counted when it does.
  rig.engine->resume();
  rig.loop.advanceBy(0.01);
  EXPECT_EQ(rig.client->report().requests, rig.client->completed());
  EXPECT_TRUE(rig.client->problems().empty());
}

}  // namespace
}  // namespace Agent
