// Dispatch and completion: blocking and non-blocking waits, time-outs, missing hardware, failure
// records, the order of a completion's effects, and requests the engine refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <utility>

#include "AllocationCounter.h"
#include "EngineFixture.h"
#include "SystemCalls.h"
#include "chipham/DmaWindowTesting.h"
#include "platform/DmaMemory.h"

namespace Hardware::Test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Drives the engine past a request's start: a test scripts the HAM's poll results, adds requests,
// and moves virtual time to the next wake-up with loop.advanceTo(timeMin()). On an idle engine a
// blocking request has its end result when add() returns, while a non-blocking one needs the loop
// to run. Estimates are 0.7 microseconds per entry, so 10 entries take 7 microseconds and 10000
// take 7 ms. Sleep capture is not part of the fixture object, so it is switched on at construction
// and off again at destruction.
class DispatchTest : public EngineTest {
 protected:
  DispatchTest() { SystemCalls::sleepCaptureIs(true); }
  ~DispatchTest() override { SystemCalls::sleepCaptureIs(false); }

  static bool hasLine(std::vector<std::string> const& lines, std::string const& part) {
    for (auto const& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

struct BlockingCase {
  Zel::U32 numEntries;
  bool sleeps;
};

TEST_F(DispatchTest, BlockingRequestSleepsOnlyWhenExpectedToTakeOverAMillisecond) {
  // At 0.7 microseconds per entry these come to 0.7 ms, 1.0003 ms and 0.9999997 s: just under and
  // just over the millisecond from which the engine sleeps, and the longest request below one
  // second.
  BlockingCase const cases[] = {{1000, false}, {1429, true}, {1428571, true}};
  Zel::U32 id = 0;
  for (BlockingCase const& c : cases) {
    SCOPED_TRACE(c.numEntries);
    // Switching capture on again empties the list of sleeps: the third case expects one sleep
    // although the second has already slept.
    SystemCalls::sleepCaptureIs(true);
    capture.clear();
    ham->pollResultsIs({Sand::dmaInProgress(), Sand::dmaSucceeded()});
    add("blk", ++id, dmaRequestOf(c.numEntries, true));
    EXPECT_EQ(result("blk", id), Sand::dmaSucceeded());
    Zel::Seconds const estimate = engine->dmaDurationEstimate(c.numEntries);
    std::vector<std::string> const l = lines();
    bool const slept = hasLine(l, " Blocking operation. Waiting for ");
    EXPECT_EQ(slept, c.sleeps);
    ASSERT_EQ(SystemCalls::sleeps().size(), c.sleeps ? 1u : 0u);
    if (c.sleeps) {
      timespec const ts = SystemCalls::sleeps().front();
      EXPECT_EQ(ts.tv_sec, 0);
      EXPECT_NEAR(static_cast<double>(ts.tv_nsec), estimate * 1e9, 1.0);
      // nanosleep takes tv_nsec only up to 999999999, and the longest case comes close with about
      // 999999700.
      EXPECT_LT(ts.tv_nsec, 1000000000);
      std::ostringstream want;
      // Must match the digits of the trace. With the default six digits the longest estimate,
      // 0.9999997, would print as 1.
      want.precision(12);
      want << "doProcessDmaRequest(requests): Blocking operation. Waiting for " << estimate
           << " seconds to complete.";
      // Slept, traced, then polled.
      auto const line = std::find(l.begin(), l.end(), want.str());
      ASSERT_NE(line, l.end());
      EXPECT_EQ(*(line + 1),
                "doProcessDmaResult(requests):Processing DMA Result for blk:" + std::to_string(id));
    }
    // Polled in place to the end: two polls, no clock involved.
    EXPECT_EQ(timeMin(), Zel::kNever);
  }
  EXPECT_EQ(ham->calls(Op::poll), 6u);
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
}

struct RefusedCase {
  CmicDmaRequest request;
  char const* reason;
};

TEST_F(DispatchTest, RequestsBreakingClientPreconditionsFailAtOnce) {
  CmicDmaRequest noSize = dmaRequestOf(10);
  noSize.entrySizeBytesIs(0);
  // The last case is one entry longer than the longest blocking request served above: 1428572
  // entries come to 1.0000004 s.
  RefusedCase const cases[] = {
      {dmaRequestOf(0), "numEntries is 0"},
      {noSize, "entrySizeBytes is 0"},
      {dmaRequestOf(1428572, true),
       "a blocking request must be expected to take less than 1 second"},
  };
  Zel::U32 id = 0;
  for (RefusedCase const& c : cases) {
    SCOPED_TRACE(c.reason);
    capture.clear();
    add("bad", ++id, c.request);
    EXPECT_EQ(result("bad", id), Sand::dmaFailed());
    // A refused request still gets a status that carries the config's version, so this version
    // counts as dealt with.
    EXPECT_EQ(status("bad", id)->statusVersion(), 1u);
    EXPECT_TRUE(hasLine(lines(), "doProcessDmaRequest(requests): Request bad:" +
                                     std::to_string(id) + " refused: " + c.reason));
    EXPECT_THAT(ravelogTexts(), Contains("requests request bad:" + std::to_string(id) +
                                         " refused: " + std::string(c.reason)));
  }
  EXPECT_THAT(ham->calls(), IsEmpty());
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaFailed()), 3u);
  EXPECT_EQ(engine->dmaCompletedLogs(), 1u);  // all three at the same now()
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_THAT(SystemCalls::sleeps(), IsEmpty());
}

// Each poll that finds the transfer running sets the next wake-up one estimate later: 7, 14 and
// then 21 microseconds after the start, where the third poll succeeds.
TEST_F(DispatchTest, NonBlockingRequestRearmsTheClockWhileRunning) {
  ham->pollResultsIs({Sand::dmaInProgress(), Sand::dmaInProgress(), Sand::dmaSucceeded()});
  add("a", 1, dmaRequestOf(10));
  EXPECT_EQ(timeMin(), kStart + 0.000007);
  for (int wake = 1; wake <= 2; ++wake) {
    Zel::Seconds const due = timeMin();
    loop.advanceTo(due);
    EXPECT_EQ(result("a", 1), Sand::dmaInProgress());
    EXPECT_EQ(timeMin(), due + 0.000007);
  }
  loop.advanceTo(timeMin());
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(timeMin(), Zel::kNever);
  EXPECT_EQ(ham->calls(Op::poll), 3u);
  // Completion writes the result only.
  EXPECT_EQ(status("a", 1)->startTime(), kStart);
  EXPECT_EQ(status("a", 1)->statusVersion(), 1u);
}

// The limit is checked at wake-ups only, so a transfer can overrun it by up to one poll interval.
// With 7 ms between polls, the 14th at 98 ms is still in time and the 15th at 105 ms is not.
TEST_F(DispatchTest, NonBlockingTransferTimesOutAtTheFirstWakeUpAfterTheLimit) {
  // A script with a single result gives the same answer to each later poll.
  ham->pollResultsIs({Sand::dmaInProgress()});
  add("a", 1, dmaRequestOf(10000));  // wakes every 7 ms
  add("b", 1, dmaRequestOf(10000));
  loop.advanceTo(kStart + 0.0999);
  EXPECT_EQ(ham->calls(Op::abort), 0u);
  EXPECT_EQ(result("a", 1), Sand::dmaInProgress());
  capture.clear();
  // b starts at 0.105 and is first due at 0.112, so stopping at 0.106 keeps the poll count to a's
  // own.
  loop.advanceTo(kStart + 0.106);
  EXPECT_EQ(ham->calls(Op::poll), 15u);  // the 15th wake-up, at 0.105, is the first past 0.1
  EXPECT_EQ(ham->calls(Op::abort), 1u);
  EXPECT_EQ(result("a", 1), Sand::dmaTimedOut());
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaTimedOut()), 1u);
  EXPECT_EQ(engine->dmaCompletedLogMap().begin()->second.dmaResult(), Sand::dmaTimedOut());
  EXPECT_EQ(result("b", 1), Sand::dmaInProgress());  // the next one started
  EXPECT_THAT(lines(),
              Contains("doProcessDmaResult(requests):DMA operation timed-out for {operation "
                       "dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 10000 "
                       "entrySizeBytes 8 blocking 0}"));
  EXPECT_THAT(ravelogTexts(), ::testing::IsSupersetOf({"requests DMA timed-out when processing a:1",
                                                       "requests aborting DMA Request a:1",
                                                       "requests request a:1 is complete with "
                                                       "result dmaTimedOut"}));
}

TEST_F(DispatchTest, BlockingTransferTimesOutInsideItsPollLoop) {
  ham->pollResultsIs({Sand::dmaInProgress()});
  // The scripted poll is what moves virtual time inside the blocking loop. The engine compares the
  // time after the poll returns, which is why the first poll already counts as 0.03.
  ham->onPollIs([this] { time.advance(0.03); });
  add("a", 1, dmaRequestOf(10, true));
  EXPECT_EQ(ham->calls(Op::poll), 4u);  // at 0.03, 0.06, 0.09 still in time; 0.12 is not
  EXPECT_EQ(ham->calls(Op::abort), 1u);
  EXPECT_EQ(result("a", 1), Sand::dmaTimedOut());
}

// No virtual time passes between the start and the poll, so a limit of 0 counts as reached at an
// elapsed time of 0.
TEST_F(DispatchTest, ZeroTimeoutTimesOutTheFirstPollThatFindsTheTransferRunning) {
  engine->dmaRequestTimeoutIs(0);
  ham->pollResultsIs({Sand::dmaInProgress()});
  add("a", 1, dmaRequestOf(10, true));
  EXPECT_EQ(ham->calls(Op::poll), 1u);
  EXPECT_EQ(result("a", 1), Sand::dmaTimedOut());
}

// With a limit of 0 a running transfer would time out at its first poll. Getting dmaHwNotPresent
// and no abort shows that this result is handled before the limit matters.
TEST_F(DispatchTest, PollReportingNoHardwareCompletesWithoutATimeCheck) {
  engine->dmaRequestTimeoutIs(0);
  ham->pollResultsIs({Sand::dmaHwNotPresent()});
  add("a", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("a", 1), Sand::dmaHwNotPresent());
  EXPECT_EQ(ham->calls(Op::abort), 0u);
  EXPECT_FALSE(hasLine(lines(), "doProcessDmaResult(requests):Request a:1 result"));
  EXPECT_THAT(ravelogTexts(),
              ElementsAre("requests Request a:1 failed with result dmaHwNotPresent",
                          "requests request a:1 is complete with result dmaHwNotPresent"));
}

TEST_F(DispatchTest, FailureRecordsAppearOnlyForResultsOtherThanSuccess) {
  // The success has to come first: ravelogTexts() returns the records written since the test
  // started, so a failure before it would break the empty check.
  add("ok", 1, dmaRequestOf(10, true));
  EXPECT_THAT(ravelogTexts(), IsEmpty());
  ham->pollResultsIs({Sand::dmaFailed()});
  add("bad", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("bad", 1), Sand::dmaFailed());
  EXPECT_THAT(ravelogTexts(), ::testing::IsSupersetOf(
                                  {"requests Request bad:1 failed with result dmaFailed",
                                   "requests request bad:1 is complete with result dmaFailed"}));
}

// a is already running when the hardware goes, while b and c still wait. One wake-up ends a at the
// poll step, and its completion leads on to b and c, which end at the trigger step. The trace
// lines checked below tell the two paths apart.
TEST_F(DispatchTest, WithoutHardwareEveryRequestCompletesAtOnceInOneCallChain) {
  add("a", 1, dmaRequestOf(10));
  add("b", 1, dmaRequestOf(10));
  add("c", 1, dmaRequestOf(10, true));
  ham->recordingHamImpl().hwPresentIs(false);
  // Forgets a's trigger, so the empty call list below covers only the time without hardware.
  ham->callsDelAll();
  loop.advanceTo(timeMin());
  for (char const* k : {"a", "b", "c"}) EXPECT_EQ(result(k, 1), Sand::dmaHwNotPresent()) << k;
  EXPECT_THAT(ham->calls(), IsEmpty());
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaHwNotPresent()), 3u);
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(timeMin(), Zel::kNever);
  EXPECT_THAT(lines(), Contains("doTriggerDma(requests): DMA H/W not present when triggering "
                                "request b:1"));
  EXPECT_THAT(lines(), Contains("dmaOperResult(requests):DMA H/W not present when processing DMA "
                                "result of a:1"));
  EXPECT_THAT(ravelogTexts(), Contains("requests DMA H/W not present when triggering request c:1"));
}

TEST_F(DispatchTest, ALongQueueWithoutHardwareIsWorkedOffWithoutDeepNesting) {
  // Tracing and Ravelog are off because 200001 requests would otherwise flood the capture and the
  // ring file.
  Zel::traceConfigIs("SandCmicDmaSm=0");
  Zel::ravelogClose();
  // Occupies the engine, so that the requests added next pile up in the queue instead of being
  // served one by one.
  add("head", 0, dmaRequestOf(10));
  constexpr Zel::U32 kQueued = 200000;  // recursion per request would overflow the stack
  for (Zel::U32 id = 1; id <= kQueued; ++id) add("q", id, dmaRequestOf(10, id % 2 == 0));
  engine->dmaHwPresentIs(false);
  loop.advanceTo(timeMin());
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaHwNotPresent()), kQueued + 1);
  EXPECT_EQ(result("q", kQueued), Sand::dmaHwNotPresent());
}

TEST_F(DispatchTest, AWakeUpThatFindsTheTransferRunningAllocatesNothing) {
  Zel::traceConfigIs("SandCmicDmaSm=0");
  ham->pollResultsIs({Sand::dmaInProgress()});
  // The name is too long for a string's inline buffer, so a copy of the key during a wake-up would
  // show as an allocation.
  add("a-request-name-longer-than-a-short-string", 1, dmaRequestOf(10));
  // The first wake-up stays outside the measurement; it is the eleventh poll in the count below.
  loop.advanceTo(timeMin());
  std::uint64_t const before = AllocationCounter::allocations();
  for (int wake = 0; wake < 10; ++wake) loop.advanceTo(timeMin());
  // Has to come before the result() check, which builds a key from the long name and so allocates
  // itself.
  EXPECT_EQ(AllocationCounter::allocations(), before);
  EXPECT_EQ(ham->calls(Op::poll), 11u);
  EXPECT_EQ(result("a-request-name-longer-than-a-short-string", 1), Sand::dmaInProgress());
}

// blk and c are added while a runs, so add() returns before they are served. They block only once
// the walk brings them to the head, here inside a's wake-up.
TEST_F(DispatchTest, BlockingRequestBehindOthersIsServedBlockingAtTheHead) {
  add("a", 1, dmaRequestOf(10));
  add("blk", 1, dmaRequestOf(10, true));
  add("c", 1, dmaRequestOf(10, true));
  ham->pollResultsIs({Sand::dmaSucceeded()});
  loop.advanceTo(timeMin());  // a completes; blk and c are polled to their ends in this wake-up
  EXPECT_EQ(result("blk", 1), Sand::dmaSucceeded());
  EXPECT_EQ(result("c", 1), Sand::dmaSucceeded());
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(timeMin(), Zel::kNever);
}

// Watches one status and records the engine's state when its result is written.
class CompletionWitness : public Sand::CmicDmaRequestStatus::NotifieeConst {
 public:
  // Both pointers are borrowed. The fixture owns the engine and the directory, and the witness, a
  // local of the test body, is released before them.
  CompletionWitness(CmicDmaSm const* engine, Sand::CmicDmaRequestStatusDir const* statuses)
      : engine_(engine), statuses_(statuses) {}
  // Runs inside the engine's write of the result, so it catches the state in the middle of a
  // completion. A status for b:1 at this moment would mean that the next request had already
  // started.
  void onResult() override {
    seen.push_back({notifier()->result(), engine_->pendingDmaRequests(),
                    engine_->dmaCompletedCount(notifier()->result()), engine_->dmaCompletedLogs(),
                    statuses_->status(CmicDmaRequestKey("b", 1)) != nullptr});
  }
  struct Seen {
    CmicDmaOperResult result;
    std::size_t pending;
    Zel::U64 counted;
    std::size_t logged;
    bool nextStarted;
    bool operator==(Seen const&) const = default;
  };
  std::vector<Seen> seen;

 private:
  CmicDmaSm const* engine_;
  Sand::CmicDmaRequestStatusDir const* statuses_;
};

TEST_F(DispatchTest, CompletionRemovesLogsCountsWritesThenStartsTheNext) {
  add("a", 1, dmaRequestOf(10));
  add("b", 1, dmaRequestOf(10));
  Zel::Ptr<CompletionWitness> witness(new CompletionWitness(engine.ptr(), statusDir.ptr()));
  // Bound after a has started, so the completion is the one write it sees.
  witness->notifierIs(status("a", 1));
  loop.advanceTo(timeMin());
  using Seen = CompletionWitness::Seen;
  // Pending 1 means that a has left the queue and b remains. Count and log at 1 mean that both are
  // already updated, and false means that b has no status yet.
  EXPECT_THAT(witness->seen, ElementsAre(Seen{Sand::dmaSucceeded(), 1, 1, 1, false}));
  EXPECT_EQ(result("b", 1), Sand::dmaInProgress());
}

// A client that withdraws a request as soon as its status shows the transfer started.
class CancelOnStart : public Sand::CmicDmaRequestStatus::NotifieeConst {
 public:
  explicit CancelOnStart(Sand::CmicDmaRequestConfigDir* dir) : dir_(dir) {}
  // Deletes the config from within the engine's own write of dmaInProgress, so the withdrawal
  // arrives while the engine is still starting the transfer. Other results are ignored, so a
  // completion withdraws nothing.
  void onResult() override {
    if (notifier()->result() == Sand::dmaInProgress()) dir_->requestConfigDel(notifier()->key());
  }

 private:
  Sand::CmicDmaRequestConfigDir* dir_;
};

// Binds a CancelOnStart to every status of `victim` the engine creates.
class CancelWatcher : public Sand::CmicDmaRequestStatusDir::NotifieeConst {
 public:
  CancelWatcher(Sand::CmicDmaRequestConfigDir* dir, CmicDmaRequestKey victim, bool atOnce)
      : dir_(dir), cancel_(new CancelOnStart(dir)), victim_(std::move(victim)), atOnce_(atOnce) {}
  void onStatus(CmicDmaRequestKey const& key) override {
    // A null status means the entry is no longer there, which leaves nothing to bind to.
    if (key != victim_ || !notifier()->status(key)) return;
    if (atOnce_) {
      dir_->requestConfigDel(key);  // as soon as the status appears
    } else {
      cancel_->notifierIs(notifier()->status(key));
    }
  }

 private:
  Sand::CmicDmaRequestConfigDir* dir_;
  Zel::Ptr<CancelOnStart> cancel_;
  CmicDmaRequestKey victim_;
  bool atOnce_;
};

TEST_F(DispatchTest, AClientWithdrawingARequestAsItStartsEndsItCleanly) {
  struct Case {
    bool startedByTheWalk;
    bool whenTheStatusAppears;
  };
  Zel::U32 id = 0;
  for (Case const c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    bool const startedByTheWalk = c.startedByTheWalk;
    SCOPED_TRACE(::testing::Message() << startedByTheWalk << c.whenTheStatusAppears);
    CmicDmaRequestKey const victim("v", ++id);
    Zel::Ptr<CancelWatcher> watcher(
        new CancelWatcher(configDir.ptr(), victim, c.whenTheStatusAppears));
    watcher->notifierIs(statusDir);
    ham->callsDelAll();
    if (startedByTheWalk) add("busy", 1, dmaRequestOf(10));
    configDir->requestConfigIs(victim, dmaRequestOf(10));
    if (startedByTheWalk) loop.advanceTo(timeMin());
    // Withdrawn as its status appears, before the HAM's start: nothing runs on the chip, so
    // nothing is aborted there. Withdrawn once the start shows, its transfer is stopped.
    bool const started = !c.whenTheStatusAppears;
    EXPECT_EQ(ham->calls(Op::trigger), (startedByTheWalk ? 1u : 0u) + (started ? 1u : 0u));
    EXPECT_EQ(ham->calls(Op::abort), started ? 1u : 0u);
    EXPECT_FALSE(ham->transferInProgress() && engine->pendingDmaRequests() == 0);
    EXPECT_EQ(statusDir->status(victim), nullptr);
    EXPECT_EQ(engine->dmaRequestSm(victim), nullptr);
    EXPECT_EQ(engine->pendingDmaRequests(), 0u);
    EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaAborted()), 0u);
    EXPECT_EQ(timeMin(), Zel::kNever);
  }
}

// A client that runs the clock's due reactors from inside the first status of the request that
// a wake-up's walk starts: the engine's own reactor, still due at the time that woke it, runs
// again inside the start. It leaves the head to that start and nothing due, so a loop running
// the due reactors ends there, and the start arms the clock for its request when it returns.
TEST_F(DispatchTest, AWakeUpFromInsideAStartLeavesTheClockToThatStart) {
  struct RunDue : Sand::CmicDmaRequestStatusDir::NotifieeConst {
    std::function<void()> act;
    void onStatus(CmicDmaRequestKey const& key) override {
      if (key == CmicDmaRequestKey("b", 1) && act) std::exchange(act, nullptr)();
    }
  };
  ham->pollResultsIs({Sand::dmaSucceeded()});
  add("a", 1, dmaRequestOf(10));
  add("b", 1, dmaRequestOf(20));
  Zel::Ptr<RunDue> const client(new RunDue);
  client->notifierIs(statusDir);
  bool ranAgain = false;
  bool dueAfter = true;
  client->act = [&] {
    Zel::Clock::NotifieeConst* const due = clock->nextDue(Zel::now());
    ranAgain = due == engine->zelClock();
    if (due != nullptr) due->onTime();
    dueAfter = clock->nextDue(Zel::now()) != nullptr;
  };
  Zel::Seconds const woke = timeMin();
  loop.advanceTo(woke);
  EXPECT_EQ(client->act, nullptr);
  EXPECT_TRUE(ranAgain);
  EXPECT_FALSE(dueAfter);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(result("b", 1), Sand::dmaInProgress());
  EXPECT_EQ(ham->calls(Op::trigger), 2u);
  EXPECT_EQ(ham->calls(Op::poll), 1u);
  EXPECT_DOUBLE_EQ(timeMin(), woke + 0.000014);
}

// The poll of a transfer whose status a client removed ends it with a status made afresh. The
// directory hands the new status's key to each observer in turn; the first withdraws the request,
// which drops its config's last reference, and the next still reads the key whole.
TEST_F(DispatchTest, AnObserverWithdrawingAtAStatusMadeByACompletionLeavesTheKeyWhole) {
  struct Observer : Sand::CmicDmaRequestStatusDir::NotifieeConst {
    std::function<void(CmicDmaRequestKey const&)> act;
    void onStatus(CmicDmaRequestKey const& key) override {
      if (act) act(key);
    }
  };
  CmicDmaRequestKey const a("a", 1);
  ham->pollResultsIs({Sand::dmaInProgress()});
  add("a", 1, dmaRequestOf(10));
  statusDir->statusDel(a);
  Zel::Ptr<Observer> const withdraws(new Observer);
  Zel::Ptr<Observer> const reads(new Observer);
  std::vector<std::string> seen;
  withdraws->act = [&](CmicDmaRequestKey const& key) {
    if (key == a) configDir->requestConfigDel(a);
  };
  reads->act = [&](CmicDmaRequestKey const& key) { seen.push_back(key.name()); };
  withdraws->notifierIs(statusDir);
  reads->notifierIs(statusDir);
  loop.advanceTo(timeMin());
  // The removal of the new status, inside the withdrawal, is told first, then its making.
  EXPECT_THAT(seen, ElementsAre("a", "a"));
  EXPECT_EQ(configDir->requestConfig(a), nullptr);
  EXPECT_EQ(status("a", 1), nullptr);
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(ham->calls(Op::abort), 1u);
  // The engine serves the next request.
  withdraws->act = nullptr;
  reads->act = nullptr;
  ham->pollResultsIs({Sand::dmaSucceeded()});
  add("b", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("b", 1), Sand::dmaSucceeded());
}

// The same status, removed by the observer from inside its own notification, before its result:
// the request is still listed, so the completion makes it once more and publishes its result
// there. Removed again, the result stays in the status the client removed.
TEST_F(DispatchTest, AStatusRemovedAsACompletionMakesItIsMadeOnceMore) {
  struct Remover : Sand::CmicDmaRequestStatusDir::NotifieeConst {
    int removals = 0;
    Sand::CmicDmaRequestStatusDir* dir = nullptr;
    std::vector<Zel::Ptr<Sand::CmicDmaRequestStatus>> made;
    void onStatus(CmicDmaRequestKey const& key) override {
      Zel::Ptr<Sand::CmicDmaRequestStatus> const status = dir->status(key);
      if (!status || removals == 0) return;
      made.push_back(status);
      --removals;
      dir->statusDel(key);
    }
  };
  for (int const removals : {1, 2}) {
    SCOPED_TRACE(removals);
    CmicDmaRequestKey const a("a", Zel::U32(removals));
    ham->pollResultsIs({Sand::dmaInProgress()});
    add("a", a.id(), dmaRequestOf(10));
    statusDir->statusDel(a);
    Zel::Ptr<Remover> const client(new Remover);
    client->removals = removals;
    client->dir = statusDir.ptr();
    client->notifierIs(statusDir);
    loop.advanceTo(timeMin());
    client->notifierIs(nullptr);
    EXPECT_EQ(client->removals, 0);
    ASSERT_EQ(client->made.size(), std::size_t(removals));
    EXPECT_EQ(engine->pendingDmaRequests(), 0u);
    if (removals == 1) {
      ASSERT_NE(status("a", a.id()), nullptr);
      EXPECT_EQ(result("a", a.id()), Sand::dmaAborted());
      EXPECT_EQ(status("a", a.id())->statusVersion(), 1u);
    } else {
      EXPECT_EQ(status("a", a.id()), nullptr);
      EXPECT_EQ(client->made.back()->result(), Sand::dmaAborted());
    }
    configDir->requestConfigDel(a);
  }
}

// A trace sink acting from inside the lines of a completion: one that removes the request's
// status before its result has the result published in a status made afresh; one that withdraws
// the request leaves the completion whole (the config and the status it holds stay alive to its
// end) and the request gone.
TEST_F(DispatchTest, ALineOfACompletionThatRemovesTheStatusOrTheRequest) {
  struct Case {
    char const* line;
    bool withdraw;
  };
  Zel::U32 id = 0;
  for (Case const c : {Case{"doLogCompletedDma", false}, Case{"complete with result", true},
                       Case{"doLogCompletedDma", true}}) {
    SCOPED_TRACE(::testing::Message() << c.line << " " << c.withdraw);
    CmicDmaRequestKey const a("a", ++id);
    ham->pollResultsIs({Sand::dmaSucceeded()});
    add("a", id, dmaRequestOf(10));
    LineHook sink(c.line);
    sink.hook = [&] {
      if (c.withdraw) {
        configDir->requestConfigDel(a);
      } else {
        statusDir->statusDel(a);
      }
    };
    sink.install();
    loop.advanceTo(timeMin());
    sink.remove();
    EXPECT_EQ(sink.hook, nullptr);
    EXPECT_EQ(engine->pendingDmaRequests(), 0u);
    if (c.withdraw) {
      EXPECT_EQ(status("a", id), nullptr);
      EXPECT_EQ(engine->dmaRequestSm(a), nullptr);
    } else {
      ASSERT_NE(status("a", id), nullptr);
      EXPECT_EQ(result("a", id), Sand::dmaSucceeded());
      EXPECT_EQ(status("a", id)->statusVersion(), 1u);
      configDir->requestConfigDel(a);
    }
  }
}

// A trace sink that withdraws every request from inside a line of the walk about the next head:
// the walk looks again after the line and starts nothing that was withdrawn; a head left in its
// place is started.
TEST_F(DispatchTest, ALineOfTheWalkThatWithdrawsTheHeadStartsNothingWithdrawn) {
  for (bool const all : {true, false}) {
    SCOPED_TRACE(all ? "every request" : "the next head only");
    ham->callsDelAll();
    ham->pollResultsIs({Sand::dmaSucceeded()});
    add("a", 1, dmaRequestOf(10));
    add("b", 2, dmaRequestOf(20));
    add("c", 3, dmaRequestOf(30));
    LineHook sink("status entity does not exist for request b:2");
    sink.hook = [&] {
      if (all) {
        configDir->requestConfigDelAll();
      } else {
        configDir->requestConfigDel(CmicDmaRequestKey("b", 2));
      }
    };
    sink.install();
    loop.advanceTo(timeMin());
    sink.remove();
    EXPECT_EQ(sink.hook, nullptr);
    EXPECT_EQ(status("b", 2), nullptr);
    if (all) {
      EXPECT_EQ(ham->calls(Op::trigger), 1u);
      EXPECT_EQ(engine->pendingDmaRequests(), 0u);
      EXPECT_EQ(timeMin(), Zel::kNever);
    } else {
      EXPECT_EQ(ham->calls(Op::trigger), 2u);
      EXPECT_EQ(result("c", 3), Sand::dmaInProgress());
      ASSERT_EQ(engine->pendingDmaRequests(), 1u);
      EXPECT_EQ(*engine->pendingDmaRequestIterator(), CmicDmaRequestKey("c", 3));
      configDir->requestConfigDelAll();
    }
  }
}

TEST_F(DispatchTest, ATransferWhoseConfigWentUnnoticedIsAbortedNotLeftRunning) {
  ham->pollResultsIs({Sand::dmaInProgress()});
  // The engine's notifications are off while the config goes; the next poll finds it gone.
  add("a", 1, dmaRequestOf(10));
  add("b", 1, dmaRequestOf(10));
  // The deletion goes unheard, and switching notifications on again does not replay it. The
  // transfer therefore runs on until the poll looks for its config.
  engine->hasNotificationActiveIs(false);
  configDir->requestConfigDel(CmicDmaRequestKey("a", 1));
  engine->hasNotificationActiveIs(true);
  capture.clear();
  loop.advanceTo(timeMin());
  EXPECT_THAT(lines(),
              Contains("doProcessDmaResult(requests):Config does not exist anymore for a:1"));
  EXPECT_EQ(ham->calls(Op::abort), 1u);
  // Unlike a withdrawal the engine hears of, this one leaves the status in place, with the abort
  // as its result.
  EXPECT_EQ(result("a", 1), Sand::dmaAborted());
  EXPECT_EQ(result("b", 1), Sand::dmaInProgress());

  // Re-pointing the directory away from the transfer under way: the walk withdraws it.
  auto other = Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("other");
  engine->configDirIs(other);
  EXPECT_EQ(ham->calls(Op::abort), 2u);
  EXPECT_EQ(result("b", 1), Sand::dmaAborted());
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(engine->dmaCompletedCounts(), 0u);
}

// Changes the engine did not hear of (its notifications were off) while a transfer ran: the
// poll and the completion work on what the directories hold at that moment, not on the config
// and status the start used.
TEST_F(DispatchTest, ACompletionUsesTheConfigAndStatusTheDirectoriesHoldNow) {
  ham->pollResultsIs({Sand::dmaSucceeded()});
  CmicDmaRequestKey const key("a", 1);
  add("a", 1, dmaRequestOf(10));
  // Keeps the first status alive after the directory drops it, so its result can be read at the
  // end.
  Zel::Ptr<Sand::CmicDmaRequestStatus> const started = statusDir->status(key);
  ASSERT_TRUE(started);
  engine->hasNotificationActiveIs(false);
  // Another config under the key, and another status in place of the one the start made.
  CmicDmaRequest const replacement = dmaRequestOf(20, false, 0x2000);
  configDir->requestConfigIs(Sand::CmicDmaRequestConfig::CmicDmaRequestConfigIs(key, replacement));
  statusDir->statusDel(key);
  Zel::Ptr<Sand::CmicDmaRequestStatus> const fresh = statusDir->statusIs(key, 1);
  engine->hasNotificationActiveIs(true);
  loop.advanceTo(timeMin());
  ASSERT_EQ(engine->dmaCompletedLogs(), 1u);
  EXPECT_EQ(engine->dmaCompletedLogMap().begin()->second.dmaRequest(), replacement);
  EXPECT_EQ(fresh->result(), Sand::dmaSucceeded());
  // Still as the start left it, because the completion wrote to the status now held under the key.
  EXPECT_EQ(started->result(), Sand::dmaInProgress());
}

TEST_F(DispatchTest, HamExceptionsEndTheRequestWithAFailure) {
  struct Case {
    Op op;
    CmicDmaOperResult want;
  };
  // The poll comes last: a poll that raised leaves the transfer flagged on the HAM, and the
  // next start stops it first (below).
  for (Case const c : {Case{Op::trigger, Sand::dmaFailed()}, Case{Op::abort, Sand::dmaTimedOut()},
                       Case{Op::poll, Sand::dmaFailed()}}) {
    static Zel::U32 id = 0;
    SCOPED_TRACE(static_cast<int>(c.op));
    ham->faultIs(c.op, Fault::exception);
    ham->pollResultsIs({c.op == Op::abort ? Sand::dmaInProgress() : Sand::dmaSucceeded()});
    ham->onPollIs([this] { time.advance(0.2); });
    add("x", ++id, dmaRequestOf(10, true));
    EXPECT_EQ(result("x", id), c.want);
    EXPECT_TRUE(engine->dmaHwPresent());
  }
  EXPECT_THAT(lines(), Contains("doTriggerDma(requests): Request x:1 failed: the HAM raised: "
                                "scripted HAM fault"));
  EXPECT_THAT(ravelogTexts(),
              Contains("requests doAbortDma raised for request x:2: scripted HAM fault"));
  // The engine goes on; its next start first stops the transfer the raising poll left flagged.
  ASSERT_TRUE(ham->transferInProgress());
  ham->onPollIs(nullptr);
  ham->pollResultsIs({Sand::dmaSucceeded()});
  ham->callsDelAll();
  add("y", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("y", 1), Sand::dmaSucceeded());
  EXPECT_EQ(ham->calls(),
            (std::vector<ScriptedChipHam::Call>{
                {Op::abort, {}}, {Op::trigger, dmaRequestOf(10, true)}, {Op::poll, {}}}));
  EXPECT_THAT(ravelogTexts(),
              Contains("requests stopping a transfer the engine did not start before request y:1"));
  EXPECT_EQ(ham->brokenPreconditions(), 0u);
}

TEST_F(DispatchTest, BufferOutsideTheDmaWindowFailsAtOnce) {
  Zel::traceConfigIs("SandCmicDmaChipHam=3");
  // The window is half open. Ten entries of 8 bytes are 0x50 bytes, so far ends at 0x8050, well
  // outside, while near covers 0x1000 to 0x1050 and starts exactly on the lower bound.
  Hardware::dmaMemoryWindowIs(0x1000, 0x2000);
  Sand::udmaRangeCacheClear();
  ham->rangeCheckIs(true);
  add("far", 1, dmaRequestOf(10, false, 0x8000));
  EXPECT_EQ(result("far", 1), Sand::dmaFailed());
  EXPECT_EQ(ham->calls(Op::poll), 0u);
  EXPECT_THAT(ham->recordingHamImpl().accesses(), IsEmpty());
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_THAT(capture.lines("SandCmicDmaChipHam"),
              Contains(::testing::HasSubstr("[0x8000, 0x8050) is outside the DMA memory window "
                                            "[0x1000, 0x2000)")));
  add("near", 1, dmaRequestOf(10, false, 0x1000));
  EXPECT_EQ(result("near", 1), Sand::dmaInProgress());
  // The window, the range cache and this trace level are not reset by the fixture, so they are put
  // back here for the tests that follow.
  Hardware::dmaMemoryWindowIs(0, 0);
  Sand::udmaRangeCacheClear();
  Zel::traceConfigIs("SandCmicDmaChipHam=0");
}

TEST_F(DispatchTest, AWalkStopsAtTheTransferUnderWay) {
  add("a", 1, dmaRequestOf(10));
  add("b", 1, dmaRequestOf(10));
  capture.clear();
  // Called by hand, without a completion before it. The walk finds a:1 still running at the head
  // and returns; the exact trace shows that b:1 is not even looked at.
  engine->maybeTriggerNextDmaRequest();
  EXPECT_THAT(lines(),
              ElementsAre("maybeTriggerNextDmaRequest(requests): Triggering next DMA Request ",
                          "maybeTriggerNextDmaRequest(requests): Request a:1 configVersion 1 "
                          "statusVersion 1 status result dmaInProgress"));
  EXPECT_THAT(ravelogTexts(), Contains("requests DMA In Progress for request a:1"));
  EXPECT_EQ(ham->calls(Op::trigger), 1u);
}

TEST_F(DispatchTest, ClockFiringWithNothingPendingDisarms) {
  // Arms the clock by hand for the current time, so runDue() fires it although no request asked
  // for it. The handler has to set timeMin() back to kNever, or the clock would stay due.
  engine->zelClock()->timeMinIs(kStart);
  loop.runDue();
  EXPECT_THAT(lines(), ElementsAre("handleClock(requests):Woke up by timer........ ",
                                   "handleClock(requests):No pending DMA Requests to handle "));
  EXPECT_EQ(timeMin(), Zel::kNever);
}

}  // namespace
}  // namespace Hardware::Test
