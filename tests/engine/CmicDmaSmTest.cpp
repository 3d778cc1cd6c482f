// The engine as a whole: construction, initialisation, clean-up and re-pointing of its inputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "EngineFixture.h"

namespace Hardware::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(EngineTest, NewEngineWalksTheEmptyQueueThenInitialises) {
  engine = nullptr;
  capture.clear();
  engine = Sand::cmicDmaSmFactory(configDir, statusDir, clock, ham);
  EXPECT_THAT(
      lines(),
      ElementsAre("maybeTriggerNextDmaRequest(requests): Triggering next DMA Request ",
                  "maybeTriggerNextDmaRequest(requests): No more DMA Requests to process ",
                  "handleInitialized(requests):", "handleInitialized init done.  dmaAccess=1"));
  EXPECT_EQ(timeMin(), Zel::kNever);
  EXPECT_TRUE(engine->initialized());
  EXPECT_TRUE(engine->dmaHwPresent());
  EXPECT_NE(engine->savedSigaction(), nullptr);
  EXPECT_EQ(engine->name(), "requests");
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(engine->pendingDmaRequestMetadata(), (CmicDmaSm::PendingDmaRequestMetadata{0, 0}));
  EXPECT_EQ(engine->maxEventsInLog(), 256u);
  EXPECT_EQ(engine->dmaRequestTimeout(), 0.1);
  EXPECT_EQ(engine->dmaOperationTimeEstimatePerEntry(), 0.0000007);
  EXPECT_FALSE(engine->sendSigbusOnDmaRequest());
}

TEST_F(EngineTest, EngineWithoutDirectoryHasAnEmptyName) {
  engine = nullptr;
  capture.clear();
  engine = Sand::cmicDmaSmFactory(nullptr, statusDir, clock, ham);
  EXPECT_EQ(engine->name(), "");
  EXPECT_EQ(engine->configDir(), nullptr);
  EXPECT_EQ(lines().front(), "maybeTriggerNextDmaRequest(): Triggering next DMA Request ");
  EXPECT_EQ(lines()[2], "handleInitialized():");
}

TEST_F(EngineTest, DurationEstimateIsEntriesTimesEstimatePerEntry) {
  EXPECT_DOUBLE_EQ(engine->dmaDurationEstimate(1000), 0.0007);
  EXPECT_EQ(engine->dmaDurationEstimate(0), 0.0);
  EXPECT_EQ(engine->dmaDurationEstimate(0xFFFFFFFFu), 4294967295.0 * 0.0000007);
  engine->dmaOperationTimeEstimatePerEntryIs(0.5);
  EXPECT_EQ(engine->dmaDurationEstimate(3), 1.5);
}

TEST_F(EngineTest, CleanupThenInitialisationMakesTheEngineUsableAgain) {
  add("a", 1, dmaRequestOf(10));
  loop.advanceBy(0.001);
  ASSERT_EQ(engine->dmaCompletedLogs(), 1u);
  add("b", 1, dmaRequestOf(10));  // under way while cleaning up
  ASSERT_EQ(engine->pendingDmaRequests(), 1u);

  capture.clear();
  Zel::Seconds const bStarted = status("b", 1)->startTime();
  engine->handleCleanup();
  // Clean-up drops what the engine holds and nothing else: no abort, no status written.
  EXPECT_THAT(lines(), ElementsAre("handleCleanup(requests):"));
  EXPECT_EQ(status("b", 1)->startTime(), bStarted);
  EXPECT_EQ(engine->dmaRequestSms(), 0u);
  EXPECT_EQ(engine->dmaCompletedLogs(), 0u);
  EXPECT_EQ(engine->dmaCompletedCounts(), 0u);
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(engine->savedSigaction(), nullptr);
  EXPECT_FALSE(engine->dmaHwPresent());
  EXPECT_TRUE(engine->initialized());
  EXPECT_EQ(ham->calls(Op::abort), 0u);
  EXPECT_TRUE(ham->transferInProgress());
  EXPECT_EQ(statusDir->statuses(), 2u);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(result("b", 1), Sand::dmaInProgress());

  // Initialisation queues b again, whose version has no final status; its start first stops
  // the transfer left running on the chip.
  engine->handleInitialized();
  EXPECT_TRUE(engine->dmaHwPresent());
  EXPECT_NE(engine->savedSigaction(), nullptr);
  EXPECT_EQ(engine->pendingDmaRequests(), 1u);
  loop.advanceTo(timeMin());
  EXPECT_EQ(ham->calls(Op::abort), 1u);
  loop.advanceTo(timeMin());
  EXPECT_EQ(result("b", 1), Sand::dmaSucceeded());
  loop.advanceBy(0.001);
  add("c", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("c", 1), Sand::dmaSucceeded());
  EXPECT_EQ(engine->dmaCompletedLogs(), 2u);
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaSucceeded()), 2u);
}

// A request that clean-up dropped keeps its status until the engine is initialised again,
// which serves it at its config's version; a config the directory notifies again after that
// is taken in again, as a new one is.
TEST_F(EngineTest, ARequestDroppedByCleanupEndsAndItsConfigIsServedAgainAfterInitialisation) {
  add("a", 1, dmaRequestOf(10));  // under way when the engine is cleaned up
  engine->handleCleanup();
  ASSERT_EQ(result("a", 1), Sand::dmaInProgress());
  auto const a = configDir->requestConfig(CmicDmaRequestKey("a", 1));
  a->requestIs(dmaRequestOf(20));  // unheard: clean-up dropped its request reactor
  EXPECT_EQ(a->configVersion(), 1u);
  EXPECT_EQ(result("a", 1), Sand::dmaInProgress());
  engine->handleInitialized();
  loop.advanceTo(timeMin());  // a is started again, with what its config now asks
  EXPECT_EQ(ham->calls().back(), (ScriptedChipHam::Call{Op::trigger, dmaRequestOf(20)}));
  loop.advanceTo(timeMin());
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(status("a", 1)->statusVersion(), a->configVersion());

  // Notified again, the unchanged config is taken in again at a new version and served.
  engine->handleDmaRequestConfig(CmicDmaRequestKey("a", 1));
  EXPECT_EQ(a->configVersion(), 2u);
  loop.advanceTo(timeMin());
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(status("a", 1)->statusVersion(), 2u);
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
}

TEST_F(EngineTest, RepointingTheDirectory) {
  // The same directory: nothing runs.
  engine->configDirIs(configDir);
  EXPECT_THAT(lines(), IsEmpty());

  // Another directory: the reactor is re-bound and the walk runs once.
  auto other = Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("other");
  CmicDmaSm::ZelConfigDir* reactor = engine->zelConfigDir();
  engine->configDirIs(other);
  EXPECT_EQ(engine->zelConfigDir(), reactor);
  EXPECT_THAT(lines(),
              ElementsAre("maybeTriggerNextDmaRequest(other): Triggering next DMA Request ",
                          "maybeTriggerNextDmaRequest(other): No more DMA Requests to process "));
  EXPECT_EQ(engine->name(), "other");

  // Requests now come from the new directory only.
  add("a", 1, dmaRequestOf(10, true));
  EXPECT_EQ(statusDir->statuses(), 0u);
  other->requestConfigIs(CmicDmaRequestKey("b", 1), dmaRequestOf(10, true));
  EXPECT_EQ(result("b", 1), Sand::dmaSucceeded());

  // Dropping the directory: no reactor, empty name; a new one is bound without a walk.
  engine->configDirIs(nullptr);
  EXPECT_EQ(engine->zelConfigDir(), nullptr);
  EXPECT_EQ(engine->name(), "");
  capture.clear();
  engine->configDirIs(configDir);
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_EQ(engine->name(), "requests");
  engine->configDirDel();
  EXPECT_EQ(engine->configDir(), nullptr);
}

TEST_F(EngineTest, RepointingTheClockPollsOnceAndTheNewClockDrivesWakeUps) {
  add("a", 1, dmaRequestOf(10));
  ham->pollResultsIs({Sand::dmaInProgress(), Sand::dmaSucceeded()});
  auto other = Zel::Clock::ClockIs("other");
  capture.clear();
  engine->clockIs(other);
  EXPECT_EQ(lines().front(), "handleClock(requests):Woke up by timer........ ");
  EXPECT_EQ(ham->calls(Op::poll), 1u);
  EXPECT_EQ(result("a", 1), Sand::dmaInProgress());

  // The old clock no longer wakes the engine; the new one does.
  loop.advanceBy(1.0);
  EXPECT_EQ(ham->calls(Op::poll), 1u);
  Zel::ActivityLoop otherLoop(other);
  otherLoop.advanceBy(0.001);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());

  capture.clear();
  engine->clockIs(other);  // the same clock: nothing
  EXPECT_THAT(lines(), IsEmpty());
  engine->clockDel();
  EXPECT_EQ(engine->zelClock(), nullptr);
  EXPECT_EQ(engine->clock(), nullptr);
}

TEST_F(EngineTest, ChipHamIsReplacesTheHamForTheNextCall) {
  auto second = ScriptedChipHam::ScriptedChipHamIs("second");
  engine->chipHamIs(second);
  add("a", 1, dmaRequestOf(10, true));
  EXPECT_EQ(ham->calls().size(), 0u);
  EXPECT_EQ(second->calls(Op::trigger), 1u);
}

TEST_F(EngineTest, DestructionSilencesTheReactors) {
  add("a", 1, dmaRequestOf(10));
  Zel::Ptr<Sand::CmicDmaRequestSm> sm = engine->dmaRequestSm(CmicDmaRequestKey("a", 1));
  ASSERT_TRUE(sm);
  engine = nullptr;
  EXPECT_EQ(sm->dmaSm(), nullptr);
  // Neither the directory, the config nor the clock reaches the destroyed engine.
  auto config = configDir->requestConfig(CmicDmaRequestKey("a", 1));
  config->requestIs(dmaRequestOf(20));
  add("b", 1, dmaRequestOf(10));
  loop.advanceBy(1.0);
  EXPECT_EQ(ham->calls(Op::trigger), 1u);
  EXPECT_EQ(config->configVersion(), 1u);
}

}  // namespace
}  // namespace Hardware::Test

namespace Hardware::Test {
namespace {

// Broken preconditions of the host's own making stop the process, naming the expression.
TEST(CmicDmaSmDeathTest, BrokenPreconditionsStopTheProcessNamingTheExpression) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto const engineWith = [](bool statusDir, bool ham) {
    auto dir = Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
    auto engine = Sand::cmicDmaSmFactory(
        dir, statusDir ? Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("s") : nullptr,
        Zel::Clock::ClockIs(), ham ? ScriptedChipHam::ScriptedChipHamIs() : nullptr);
    dir->requestConfigIs(CmicDmaRequestKey("a", 1), dmaRequestOf(10));
  };
  EXPECT_DEATH(engineWith(false, true), "assertion failed: statusDir\\(\\)");
  EXPECT_DEATH(engineWith(true, false), "assertion failed: chipHam\\(\\)");
  EXPECT_DEATH(
      {
        auto engine = Sand::cmicDmaSmFactory(nullptr, nullptr, Zel::Clock::ClockIs(), nullptr);
        engine->doLogCompletedDma(dmaRequestOf(1), Sand::dmaInProgress());
      },
      "assertion failed: dmaResult != dmaInProgress\\(\\)");
  // A start for a config that is not the head of the queue (the queue is empty here).
  EXPECT_DEATH(
      {
        auto engine = Sand::cmicDmaSmFactory(
            Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests"),
            Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("s"), Zel::Clock::ClockIs(),
            ScriptedChipHam::ScriptedChipHamIs());
        engine->doProcessDmaRequest(
            Sand::CmicDmaRequestConfig::CmicDmaRequestConfigIs(CmicDmaRequestKey("a", 1)));
      },
      "assertion failed: \\*pendingDmaRequestIterator\\(\\) == key \\(");
}

// Destroying the engine with a transfer under way calls no client and no HAM: no status is
// written (a status observer could take a reference to the engine there), nothing is aborted.
TEST_F(EngineTest, DestructionWritesNoStatusAndCallsNoHam) {
  add("a", 1, dmaRequestOf(10));
  ASSERT_EQ(result("a", 1), Sand::dmaInProgress());
  std::size_t const calls = ham->calls().size();
  engine = nullptr;
  EXPECT_EQ(result("a", 1), Sand::dmaInProgress());
  EXPECT_EQ(ham->calls().size(), calls);
}

// A non-blocking transfer is polled at its estimate's end, whatever its time limit: one that
// the chip ends before that end succeeds at the first poll (300 entries at 1 ms per entry, a
// limit of 0.1 s, the chip done at 0.25 s: succeeded at 0.3 s).
TEST_F(EngineTest, ANonBlockingTransferIsPolledAtItsEstimatesEnd) {
  engine->dmaOperationTimeEstimatePerEntryIs(0.001);
  ham->pollResultsIs({Sand::dmaSucceeded()});
  add("a", 1, dmaRequestOf(300));
  EXPECT_DOUBLE_EQ(timeMin(), kStart + 0.3);
  wake();
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(ham->calls(Op::poll), 1u);
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaTimedOut()), 0u);
}

// An operation that is neither a write nor a read is served, as a read (the HAMs' rule).
TEST_F(EngineTest, AnOperationOtherThanAWriteIsServed) {
  CmicDmaRequest request = dmaRequestOf(10, true);
  request.operationIs(Sand::CmicDmaOperation(5));
  ham->pollResultsIs({Sand::dmaSucceeded()});
  add("a", 1, request);
  EXPECT_EQ(ham->calls(Op::trigger), 1u);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
}

// A start out of the queue's turn is refused with a clear error and changes nothing: the
// transfer under way and the request behind it each still reach their own final status.
TEST_F(EngineTest, AStartOutOfTurnIsRefusedAndStrandsNothing) {
  add("a", 1, dmaRequestOf(10));
  auto const b = add("b", 1, dmaRequestOf(10));
  ASSERT_EQ(engine->pendingDmaRequests(), 2u);
  std::size_t const triggers = ham->calls(Op::trigger);
  Zel::Seconds const aStarted = status("a", 1)->startTime();
  for (auto const& config :
       {Zel::Ptr<Sand::CmicDmaRequestConfig const>(b),
        Zel::Ptr<Sand::CmicDmaRequestConfig const>(configDir->requestConfig({"a", 1}))}) {
    try {
      engine->doProcessDmaRequest(config);
      ADD_FAILURE() << "a start out of turn was not refused";
    } catch (Zel::RangeException const& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("doProcessDmaRequest refused: the transfer of "
                                                 "a:1 is under way"));
    }
  }
  EXPECT_EQ(ham->calls(Op::trigger), triggers);
  EXPECT_EQ(status("a", 1)->startTime(), aStarted);
  EXPECT_EQ(status("b", 1), nullptr);
  wake();
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  wake();
  EXPECT_EQ(result("b", 1), Sand::dmaSucceeded());
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
}

}  // namespace
}  // namespace Hardware::Test
