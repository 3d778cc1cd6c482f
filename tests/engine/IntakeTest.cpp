// Request intake: request reactors, version changes, the queue they feed, and withdrawal.
#include <functional>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineFixture.h"

namespace Hardware::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks how a config change becomes a queue entry and when that entry is served, by comparing
// traces, Ravelog records, the queue and the HAM's calls. Adding or changing a config runs the
// engine inside the call: the version rises, the key is queued, and an idle engine starts the
// transfer at once. Other entries wait until a completion or a withdrawal makes the engine walk
// the queue, which passes over a finished request whose status already carries the config's
// version. The first transcript fixes the order of these steps; ten entries give a wake-up 7
// microseconds after 100.
TEST_F(EngineTest, FirstRequestOnAnIdleEngineTranscript) {
  auto config = add("a", 1, dmaRequestOf(10));
  EXPECT_EQ(config->configVersion(), 1u);
  std::string const request =
      "{operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 10 entrySizeBytes 8 "
      "blocking 0}";
  EXPECT_THAT(
      lines(),
      ElementsAre(
          "handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending",
          "handleDmaRequest(requests): DMA request a:1",
          "handleConfigVersion(requests): DMA request a:1",
          "handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending",
          "handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1",
          "doProcessDmaRequest(requests): Procesing DMA Request " + request + " configVersion 1",
          "doProcessDmaRequest(requests): Status does not exist ",
          "doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100",
          "doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x "
          "10:5 Blocking 0 Entries 10 Entry Size 8",
          "doTriggerDma(requests):Key a:1 Request " + request,
          "doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress",
          "doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-06 seconds. ",
          "handleDmaRequestChange(requests): Clock Time 100.000007"));
  EXPECT_EQ(engine->pendingDmaRequestIterator().index(), 0u);
  EXPECT_EQ(result("a", 1), Sand::dmaInProgress());
  EXPECT_EQ(status("a", 1)->statusVersion(), 1u);
  EXPECT_EQ(status("a", 1)->startTime(), kStart);
  // One trigger and no poll: a non-blocking transfer is first polled when the clock fires.
  EXPECT_EQ(ham->calls(), (std::vector<ScriptedChipHam::Call>{{Op::trigger, dmaRequestOf(10)}}));
}

TEST_F(EngineTest, SecondRequestWhileOneRunsIsQueuedBehindIt) {
  add("a", 1, dmaRequestOf(10));
  capture.clear();
  add("b", 2, dmaRequestOf(10));
  // The queue already holds a:1, so the chain ends after queuing, and the clock keeps the wake-up
  // set for a:1.
  EXPECT_THAT(lines(),
              ElementsAre("handleDmaRequestConfig(requests): DMA Request b:2, 1 requests pending",
                          "handleDmaRequest(requests): DMA request b:2",
                          "handleConfigVersion(requests): DMA request b:2",
                          "handleDmaRequestChange(requests): DMA Request b:2, 1 requests pending",
                          "handleDmaRequestChange(requests):1 requests outstanding. First "
                          "Pending Request a:1",
                          "handleDmaRequestChange(requests): Clock Time 100.000007"));
  EXPECT_EQ(ham->calls(Op::trigger), 1u);
  // A status is created only when its request starts, so a waiting request has none.
  EXPECT_EQ(status("b", 2), nullptr);
  auto it = engine->pendingDmaRequestIterator();
  ++it;
  EXPECT_EQ(it.index(), 1u);
  EXPECT_EQ(*it, CmicDmaRequestKey("b", 2));

  // The first completion starts the second before it returns.
  loop.advanceBy(0.00001);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  // b:2 starts at 7 microseconds and is due at 14, so stopping after 10 leaves it running.
  EXPECT_EQ(result("b", 2), Sand::dmaInProgress());
  EXPECT_EQ(ham->calls(Op::trigger), 2u);
}

TEST_F(EngineTest, RequestChangedWhileRunningIsServedAgainWithTheNewVersion) {
  auto a = add("a", 1, dmaRequestOf(10));
  // A change queues the key again and leaves the running transfer alone. The queue holds keys
  // without versions; the second entry is served because the config is then at version 2 and the
  // status at version 1.
  a->requestIs(dmaRequestOf(20));
  EXPECT_EQ(a->configVersion(), 2u);
  EXPECT_THAT(pendingKeys(), ElementsAre(CmicDmaRequestKey("a", 1), CmicDmaRequestKey("a", 1)));
  EXPECT_EQ(ham->calls(Op::trigger), 1u);  // the running transfer goes on

  // The first transfer ends at 7 microseconds. The second, with 20 entries, takes 14 and is due at
  // 21, so after 10 it is still running.
  loop.advanceBy(0.00001);
  EXPECT_EQ(ham->calls(Op::trigger), 2u);
  EXPECT_EQ(ham->calls().back(), (ScriptedChipHam::Call{Op::trigger, dmaRequestOf(20)}));
  EXPECT_EQ(status("a", 1)->statusVersion(), 2u);
  EXPECT_EQ(result("a", 1), Sand::dmaInProgress());
  loop.advanceBy(0.0001);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
}

TEST_F(EngineTest, StaleEntryOfAServedVersionIsPassedOverAndRemoved) {
  add("a", 1, dmaRequestOf(10));
  auto b = add("b", 1, dmaRequestOf(10));
  b->requestIs(dmaRequestOf(30));  // b waits; its version 2 is appended once more
  auto c = add("c", 1, dmaRequestOf(10));
  EXPECT_THAT(pendingKeys(), ElementsAre(CmicDmaRequestKey("a", 1), CmicDmaRequestKey("b", 1),
                                         CmicDmaRequestKey("b", 1), CmicDmaRequestKey("c", 1)));
  loop.advanceTo(timeMin());  // a completes, b starts with version 2
  // The first b:1 entry is served with the config as it stands at that moment, so version 1 is
  // never transferred.
  EXPECT_EQ(status("b", 1)->statusVersion(), 2u);
  capture.clear();
  loop.advanceTo(timeMin());  // b completes; its second entry is passed over and c starts
  EXPECT_THAT(lines(), ::testing::Contains("maybeTriggerNextDmaRequest(requests): Request b:1 "
                                           "configVersion 2 statusVersion 2 status result "
                                           "dmaSucceeded"));
  EXPECT_EQ(result("c", 1), Sand::dmaInProgress());
  EXPECT_THAT(pendingKeys(), ElementsAre(CmicDmaRequestKey("c", 1)));
  EXPECT_EQ(ham->calls(Op::trigger), 3u);  // a, b once, c
}

TEST_F(EngineTest, WithdrawnWhileQueuedLeavesNoTraceAndTouchesNoHam) {
  add("a", 1, dmaRequestOf(10));
  add("b", 1, dmaRequestOf(10));
  // Removes the reactor at once but leaves the key in the queue until the walk gets there.
  configDir->requestConfigDel(CmicDmaRequestKey("b", 1));
  EXPECT_EQ(engine->dmaRequestSm(CmicDmaRequestKey("b", 1)), nullptr);
  EXPECT_EQ(status("b", 1), nullptr);
  // Still just the trigger of a:1: no transfer was running for b:1, so there is nothing to abort.
  EXPECT_EQ(ham->calls(), (std::vector<ScriptedChipHam::Call>{{Op::trigger, dmaRequestOf(10)}}));

  // The walk drops the withdrawn entry when it reaches the head.
  capture.clear();
  loop.advanceBy(0.00001);
  EXPECT_THAT(lines(), ::testing::Contains("maybeTriggerNextDmaRequest(requests): config entity "
                                           "does not exist for request b:1"));
  EXPECT_THAT(ravelogTexts(),
              ::testing::Contains("requests config entity does not not exist for request b:1"));
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(ham->calls(Op::trigger), 1u);
}

TEST_F(EngineTest, WithdrawnWhileRunningAbortsOnceAndStartsTheNext) {
  add("a", 1, dmaRequestOf(10));
  add("b", 1, dmaRequestOf(10));
  capture.clear();
  // The abort, the completion as dmaAborted, the removal of the status and the start of b:1 take
  // place inside this call, with no clock wake-up.
  configDir->requestConfigDel(CmicDmaRequestKey("a", 1));
  EXPECT_EQ(ham->calls(Op::abort), 1u);
  EXPECT_EQ(status("a", 1), nullptr);
  EXPECT_EQ(engine->dmaRequestSm(CmicDmaRequestKey("a", 1)), nullptr);
  // A withdrawn request leaves neither a log entry nor a count, unlike one that ends by itself.
  EXPECT_EQ(engine->dmaCompletedLogs(), 0u);
  EXPECT_EQ(engine->dmaCompletedCounts(), 0u);
  EXPECT_EQ(result("b", 1), Sand::dmaInProgress());
  EXPECT_THAT(lines(),
              ::testing::IsSupersetOf(
                  {"handleDmaRequestConfig(requests): Config for Request a:1 does not "
                   "exist anymore",
                   "doAbortDma(requests):Aborting the DMA in progress for request a:1",
                   "onDmaComplete(requests):DMA Request Complete. Key a:1 Result "
                   "dmaAborted",
                   "onDmaComplete(requests):config entity does not exist for request. a:1"}));
  // Exact and in order. The last record names b:1 because the walk finds no status for a request
  // that has not been started before.
  EXPECT_THAT(ravelogTexts(), ElementsAre("requests aborting DMA Request a:1",
                                          "requests config entity does not exist for request a:1",
                                          "requests status entity does not exist for request b:1"));
}

TEST_F(EngineTest, EmptyingTheDirectoryWithdrawsEachRequestThenWalks) {
  add("a", 1, dmaRequestOf(10));
  add("b", 1, dmaRequestOf(10));
  capture.clear();
  configDir->requestConfigDelAll();
  // Whatever the removal order, every transfer started is aborted once.
  EXPECT_GE(ham->calls(Op::abort), 1u);
  // If a:1 goes first, b:1 starts and is aborted in turn, giving two of each. If b:1 goes first,
  // only a:1 was ever started, giving one of each.
  EXPECT_EQ(ham->calls(Op::abort), ham->calls(Op::trigger));
  EXPECT_EQ(statusDir->statuses(), 0u);
  EXPECT_EQ(engine->dmaRequestSms(), 0u);
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(engine->dmaCompletedLogs(), 0u);
  // The collection-wide immediate notification ends with one more walk.
  std::vector<std::string> const l = lines();
  // Fatal, because l.size() - 2 below is unsigned and would wrap on a shorter list.
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[l.size() - 2], "maybeTriggerNextDmaRequest(requests): Triggering next DMA Request ");
  EXPECT_EQ(l.back(), "maybeTriggerNextDmaRequest(requests): No more DMA Requests to process ");
}

// A trace sink that adds another request from inside the line announcing the enqueue of the
// first into an idle engine: the one it adds is queued and started first, and the first waits
// behind it instead of being started as a head it no longer is.
TEST_F(EngineTest, ARequestAddedByATraceSinkBeforeAnEnqueueStaysTheHead) {
  LineHook sink("Enqueuing b:2");
  sink.hook = [&] { add("a", 1, dmaRequestOf(10)); };
  sink.install();
  add("b", 2, dmaRequestOf(20));
  sink.remove();
  EXPECT_EQ(sink.hook, nullptr);
  EXPECT_EQ(result("a", 1), Sand::dmaInProgress());
  EXPECT_EQ(status("b", 2), nullptr);
  EXPECT_EQ(ham->calls(), (std::vector<ScriptedChipHam::Call>{{Op::trigger, dmaRequestOf(10)}}));
  ASSERT_EQ(engine->pendingDmaRequests(), 2u);
  auto it = engine->pendingDmaRequestIterator();
  EXPECT_EQ(*it, CmicDmaRequestKey("a", 1));
  ++it;
  EXPECT_EQ(*it, CmicDmaRequestKey("b", 2));
  // Served in turn once the head leaves.
  configDir->requestConfigDel(CmicDmaRequestKey("a", 1));
  EXPECT_EQ(result("b", 2), Sand::dmaInProgress());
  EXPECT_EQ(ham->calls(Op::trigger), 2u);
}

// The same sink acting on the line that ends the walk after the last completion: the request it
// adds is started there, and the walk leaves the clock armed for it.
TEST_F(EngineTest, ARequestAddedByATraceSinkAfterTheLastWalkKeepsItsWakeUp) {
  LineHook sink("No more DMA Requests to process");
  sink.hook = [&] { add("b", 2, dmaRequestOf(10)); };
  ham->pollResultsIs({Sand::dmaSucceeded()});
  sink.install();
  add("a", 1, dmaRequestOf(10, true));
  sink.remove();
  EXPECT_EQ(sink.hook, nullptr);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(result("b", 2), Sand::dmaInProgress());
  EXPECT_EQ(engine->pendingDmaRequests(), 1u);
  EXPECT_EQ(timeMin(), kStart + 0.000007);
}

// A trace sink that withdraws the head from inside the line announcing that another request
// joins the queue behind it: the queue is empty when the joining request is queued, so it is the
// head and is started there, not left queued with nothing to start it.
TEST_F(EngineTest, ARequestJoiningAQueueATraceSinkEmptiedIsStarted) {
  add("a", 1, dmaRequestOf(10));
  LineHook sink("requests outstanding.");
  sink.hook = [&] { configDir->requestConfigDel(CmicDmaRequestKey("a", 1)); };
  sink.install();
  add("b", 2, dmaRequestOf(20));
  sink.remove();
  EXPECT_EQ(sink.hook, nullptr);
  EXPECT_EQ(status("a", 1), nullptr);
  EXPECT_EQ(result("b", 2), Sand::dmaInProgress());
  EXPECT_EQ(ham->calls(Op::trigger), 2u);
  ASSERT_EQ(engine->pendingDmaRequests(), 1u);
  EXPECT_EQ(*engine->pendingDmaRequestIterator(), CmicDmaRequestKey("b", 2));
  EXPECT_NE(timeMin(), Zel::kNever);
}

TEST_F(EngineTest, RemovedAndAddedAgainGetsAFreshReactor) {
  // Blocking, so the transfer is finished when add() returns and the removal below finds nothing
  // to abort.
  add("a", 1, dmaRequestOf(10, true));
  // This pointer keeps the old reactor alive after the engine lets go of it, so its cleared link
  // to the engine can be checked.
  Zel::Ptr<Sand::CmicDmaRequestSm> first = engine->dmaRequestSm(CmicDmaRequestKey("a", 1));
  configDir->requestConfigDel(CmicDmaRequestKey("a", 1));  // done, not queued
  EXPECT_EQ(first->dmaSm(), nullptr);
  EXPECT_EQ(status("a", 1), nullptr);
  EXPECT_EQ(ham->calls(Op::abort), 0u);
  auto again = add("a", 1, dmaRequestOf(10, true));
  // A new config counts from 1 again. Had the old status with version 1 stayed, the request would
  // look already served and the second trigger would not happen.
  EXPECT_EQ(again->configVersion(), 1u);
  Zel::Ptr<Sand::CmicDmaRequestSm> second = engine->dmaRequestSm(CmicDmaRequestKey("a", 1));
  EXPECT_NE(second, first);
  EXPECT_EQ(second->config(), again);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(ham->calls(Op::trigger), 2u);
}

TEST_F(EngineTest, ReplacingAConfigUnderAUsedKeyIsRefused) {
  auto first = add("a", 1, dmaRequestOf(10));
  // Built outside the directory, so that only the direct call to the engine meets two configs for
  // one key.
  auto replacement = Sand::CmicDmaRequestConfig::CmicDmaRequestConfigIs(CmicDmaRequestKey("a", 1));
  try {
    engine->dmaRequestSmIs(CmicDmaRequestKey("a", 1), replacement);
    FAIL() << "no name-in-use error";
  } catch (Zel::NameInUseException const& e) {
    // Only the fixed parts of the message are compared; the two config values between them are
    // left open.
    EXPECT_THAT(e.message(),
                ::testing::StartsWith("Reinstantiating the pointer interface where constructor "
                                      "parameter attribute _config has a different value of "));
    EXPECT_THAT(e.message(), HasSubstr(" than the current value of "));
    EXPECT_THAT(e.message(), ::testing::EndsWith(" not allowed"));
  }
  // The refusal leaves the first binding in place.
  EXPECT_EQ(engine->dmaRequestSm(CmicDmaRequestKey("a", 1))->config(), first);
  // The same config again returns the reactor unchanged and raises nothing.
  EXPECT_EQ(engine->dmaRequestSmIs(CmicDmaRequestKey("a", 1), first),
            engine->dmaRequestSm(CmicDmaRequestKey("a", 1)));
  EXPECT_EQ(first->configVersion(), 1u);
}

TEST_F(EngineTest, ConfigUnderAnEmptyKeyNameIsRefusedWithoutStopping) {
  // The refusal is the only trace line: handling ends before the request reaches the queue, and
  // add() returns normally instead of raising.
  add("", 7, dmaRequestOf(10));
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(statusDir->statuses(), 0u);
  EXPECT_EQ(ham->calls().size(), 0u);
  EXPECT_THAT(lines(), ElementsAre("handleDmaRequestConfig(requests): DMA Request with an empty "
                                   "key name refused, id 7"));
  EXPECT_THAT(ravelogTexts(), ElementsAre("requests request with an empty key name refused"));
}

TEST_F(EngineTest, RequestReactorRepointing) {
  auto a = add("a", 1, dmaRequestOf(10));
  Zel::Ptr<Sand::CmicDmaRequestSm> sm = engine->dmaRequestSm(CmicDmaRequestKey("a", 1));
  sm->configIs(a);  // the same config: nothing
  EXPECT_EQ(a->configVersion(), 1u);
  // Re-binding to another config runs handleConfigVersion, then handleDmaRequest.
  auto b = add("b", 1, dmaRequestOf(10));  // b:1 queued with version 1
  capture.clear();
  // b:1 now has two reactors, its own and this one. Binding to another config counts as a new
  // version, so it rises from 1 to 2 although the request itself is unchanged.
  sm->configIs(b);
  EXPECT_EQ(b->configVersion(), 2u);
  EXPECT_THAT(lines(), ::testing::IsSupersetOf({"handleConfigVersion(requests): DMA request b:1",
                                                "handleDmaRequest(requests): DMA request b:1"}));
  sm->configDel();
  EXPECT_EQ(sm->config(), nullptr);
  b->requestIs(dmaRequestOf(40));  // only b's own reactor sees this now
  // One step from 2 to 3: the detached reactor no longer takes part, and b's own raises the
  // version once.
  EXPECT_EQ(b->configVersion(), 3u);
}

}  // namespace
}  // namespace Hardware::Test
