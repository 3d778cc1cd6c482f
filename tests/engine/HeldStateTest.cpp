// The engine's road of a request as a client and a chip see it (on the kit's scripted register
// file of each chip), whatever the engine holds from earlier requests: the config and status it
// keeps from its last lookups and the head it started are held in place of a lookup, and a road
// taken through them writes the same trace lines, status writes, notifications and register
// accesses, in the same order, as a road that had to look everything up. Beside it, the cases
// where what was held goes away mid-road (a config replaced under its key while its transfer
// runs, a status taken out of its directory inside the start's notification, a request
// withdrawn from inside a HAM call), and the allocations of a road.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "ChipRegisterFile.h"
#include "RoadRig.h"
#include "SigbusTesting.h"
#include "TestChipKinds.h"
#include "engine/CmicDmaSm.h"
#include "kinds/ChipKinds.h"
#include "runtime/Clock.h"
#include "runtime/Trace.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestConfig;
using Sand::CmicDmaRequestKey;
using Sand::CmicDmaRequestStatus;
using Zel::U32;

using Lines = std::vector<std::string>;

// One engine over one chip HAM on its scripted register file (the road fixture), with a journal
// of what the client, the chip and the traces see.
struct Road : RoadRig<> {
  explicit Road(TestChipKind const& chip) : regs(new JournalRegisters(chip, journal)) {
    ham = chipHamOf(chip, regs);
    makeEngine();
  }

  static CmicDmaRequest requestOf(U32 buffer, bool blocking) {
    return CmicDmaRequest(Sand::dmaRead(), 0x1000 + buffer * 0x100, Sand::CmicSbusAddr(0x10, 5), 4,
                          16, blocking);
  }

  // A request of `key` (a new config, or a change of its request) served to its end; returns
  // what the journal took in meanwhile.
  Lines serve(CmicDmaRequestKey const& key, U32 buffer, bool blocking) {
    std::size_t const from = journal.lines.size();
    if (auto const config = configDir->requestConfig(key)) {
      config->requestIs(requestOf(buffer, blocking));
    } else {
      add(key, requestOf(buffer, blocking));
    }
    wake();
    return Lines(journal.lines.begin() + static_cast<std::ptrdiff_t>(from), journal.lines.end());
  }

  Zel::Ptr<JournalRegisters> regs;
};

struct RoadCase {
  TestChipKind const* chip;
  bool blocking;
};

class HeldState : public ::testing::TestWithParam<RoadCase> {};

// Four requests of one key, each at its own time. In the second run another key's request is
// served to its end and its config withdrawn before each of them, so that nothing the engine
// kept from the key's previous request is of use: the key's roads must not differ.
TEST_P(HeldState, ARoadIsTheSameWhetherOrNotWhatTheEngineHoldsIsOfUse) {
  CmicDmaRequestKey const key("rig", 1);
  CmicDmaRequestKey const other("other", 2);
  auto const run = [&](bool otherBetween) {
    Road road(*GetParam().chip);
    std::vector<Lines> roads;
    for (U32 i = 0; i < 4; ++i) {
      if (otherBetween) {
        road.serve(other, 3, GetParam().blocking);
        road.configDir->requestConfigDel(other);
      }
      road.time.set(200.0 + i);
      roads.push_back(road.serve(key, i & 1, GetParam().blocking));
      EXPECT_EQ(road.statusDir->status(key)->result(), Sand::dmaSucceeded());
    }
    return roads;
  };
  std::vector<Lines> const alone = run(false);
  std::vector<Lines> const mixed = run(true);
  ASSERT_EQ(alone.size(), mixed.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1));
    EXPECT_EQ(alone[i], mixed[i]);
  }
  // Each road was seen by the chip and the client: registers programmed and polled, and the
  // status's final result written.
  for (Lines const& road : alone) {
    EXPECT_GT(std::count_if(road.begin(), road.end(),
                            [](std::string const& l) { return l.rfind("write ", 0) == 0; }),
              0);
    EXPECT_NE(std::find(road.begin(), road.end(), "status rig:1 result dmaSucceeded"), road.end());
  }
}

std::string roadName(RoadCase const& c) {
  return std::string(c.chip->name) + (c.blocking ? "Blocking" : "NonBlocking");
}
void PrintTo(RoadCase const& c, std::ostream* os) {
  *os << roadName(c);
}

// Every kind of the registry, blocking or not.
std::vector<RoadCase> roadCases() {
  std::vector<RoadCase> cases;
  for (Hardware::Kinds::ChipKind const& kind : Hardware::Kinds::chipKinds())
    for (bool blocking : {false, true}) cases.push_back({&testChipKind(kind), blocking});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryChip, HeldState, ::testing::ValuesIn(roadCases()),
                         [](::testing::TestParamInfo<RoadCase> const& info) {
                           return roadName(info.param);
                         });

// The engine holds the config of the transfer under way. A client that puts another config under
// the key meanwhile (the directory replaces it) is served as a lookup would serve it: the poll
// and the completion use the listed config, whose request is what the log records.
TEST(HeldConfig, AConfigReplacedUnderItsKeyWhileItsTransferRunsIsTheOneCompleted) {
  Road road(testChipKind("fe1600"));
  CmicDmaRequestKey const key("rig", 1);
  road.serve(key, 0, false);
  road.regs->pollsUntilDoneIs(0);  // the next transfer runs until the replacement is in
  road.configDir->requestConfig(key)->requestIs(Road::requestOf(1, false));
  ASSERT_TRUE(road.engine->transferUnderWay());
  CmicDmaRequest const replacement = Road::requestOf(5, false);
  Zel::Ptr<CmicDmaRequestConfig> const fresh =
      CmicDmaRequestConfig::CmicDmaRequestConfigIs(key, replacement);
  // The engine refuses to take the fresh config's reactor in (its key's reactor watches the
  // config it replaced); the directory holds it nonetheless.
  EXPECT_THROW(road.configDir->requestConfigIs(fresh), Zel::NameInUseException);
  ASSERT_EQ(road.configDir->requestConfig(key), fresh);
  road.regs->pollsUntilDoneIs(1);
  road.wake();
  EXPECT_FALSE(road.engine->transferUnderWay());
  EXPECT_EQ(road.statusDir->status(key)->result(), Sand::dmaSucceeded());
  EXPECT_EQ(road.engine->dmaCompletedLogMap().rbegin()->second.dmaRequest(), replacement);
}

// The engine holds the config and the status of the head it starts. A client that withdraws the
// request inside the start's first status notification takes both away: the start ends there
// (no register is touched), and a config put under the key again is served afresh, with a
// status of its own.
TEST(HeldStatus, ARequestWithdrawnInsideItsStartLeavesNothingHeld) {
  Road road(testChipKind("fe3200"));
  CmicDmaRequestKey const key("rig", 1);
  road.serve(key, 0, false);
  Zel::Ptr<CmicDmaRequestStatus> const first = road.statusDir->status(key);
  struct Withdraw : CmicDmaRequestStatus::NotifieeConst {
    std::function<void()> act;
    void onStatusVersion() override {
      if (auto a = std::exchange(act, nullptr)) a();
    }
  } withdraw;
  withdraw.notifierIs(first);
  withdraw.act = [&] { road.configDir->requestConfigDel(key); };
  Lines const withdrawn = road.serve(key, 1, false);
  EXPECT_EQ(std::count_if(withdrawn.begin(), withdrawn.end(),
                          [](std::string const& l) { return l.rfind("write ", 0) == 0; }),
            0);
  EXPECT_FALSE(road.statusDir->status(key));
  EXPECT_EQ(road.engine->dmaRequestSms(), 0u);
  EXPECT_EQ(road.engine->pendingDmaRequests(), 0u);
  withdraw.notifierIs(nullptr);
  road.serve(key, 2, false);
  Zel::Ptr<CmicDmaRequestStatus> const again = road.statusDir->status(key);
  ASSERT_TRUE(again);
  EXPECT_NE(again, first);
  EXPECT_EQ(again->statusVersion(), 1u);
  EXPECT_EQ(again->result(), Sand::dmaSucceeded());
  EXPECT_EQ(road.engine->dmaCompletedLogMap().rbegin()->second.dmaRequest(),
            Road::requestOf(2, false));
}

// A HAM notifies its in-progress flags; an observer may withdraw the request from there, in the
// middle of the poll's HAM call. The poll sees that its transfer has ended and touches nothing of
// it again; the withdrawal's own completion stands, and the next request is served.
class FlagObserver : public Sand::SandCmicDmaChipHam::NotifieeConst {
 public:
  void onDmaOperationInProgress(Sand::CmicDmaOperation) override {
    if (auto a = std::exchange(act, nullptr)) a();
  }
  std::function<void()> act;
};

TEST(HeldHead, ARequestWithdrawnFromInsideThePollsHamCallEndsThere) {
  Road road(testChipKind("fe1600"));
  CmicDmaRequestKey const key("rig", 1);
  CmicDmaRequestKey const next("rig", 2);
  road.serve(key, 0, false);
  FlagObserver observer;
  observer.notifierIs(road.ham);
  road.configDir->requestConfig(key)->requestIs(Road::requestOf(1, false));
  road.configDir->requestConfigIs(next, Road::requestOf(2, false));
  ASSERT_EQ(road.engine->pendingDmaRequests(), 2u);
  // The poll's final result clears the flags: the first notification withdraws the request.
  observer.act = [&] { road.configDir->requestConfigDel(key); };
  Zel::U64 const logged = road.engine->dmaCompletedLogs();
  road.wake();
  EXPECT_FALSE(road.statusDir->status(key));
  EXPECT_EQ(road.engine->dmaCompletedLogs(), logged);  // a withdrawal is not logged
  // The next request was started by the withdrawal's completion and runs on.
  road.wake();
  ASSERT_TRUE(road.statusDir->status(next));
  EXPECT_EQ(road.statusDir->status(next)->result(), Sand::dmaSucceeded());
  EXPECT_EQ(road.engine->pendingDmaRequests(), 0u);
}

// A HAM whose poll raises. The request fails, and the guard is as it was before the call: the
// action in force for SIGBUS is the host's again, and a SIGBUS raised afterwards reaches it.
class RaisingHam : public Sand::SandCmicDmaChipHam {
 public:
  explicit RaisingHam(Zel::Ptr<Fru::HamImpl> const& regs) : SandCmicDmaChipHam("ham", regs) {}
  void doTriggerDma(CmicDmaRequest const& r) override {
    dmaOperationInProgressIs(isWriteRequest(r) ? Sand::dmaWrite() : Sand::dmaRead(), true);
  }
  CmicDmaOperResult dmaOperResult() override { throw Zel::RangeException("the poll raised"); }
  void doAbortDma() override { dmaOperationInProgressDelAll(); }
};

int hostSigbusCalls = 0;
void hostSigbus(int) {
  ++hostSigbusCalls;
}

TEST(GuardedCall, AHamThatRaisesLeavesTheGuardAsItWasBeforeTheCall) {
  SigbusActionScope const host(&hostSigbus);
  {
    Road road(testChipKind("fe1600"));
    road.ham = Zel::Ptr<Sand::SandCmicDmaChipHam>(new RaisingHam(road.regs));
    road.engine->chipHamIs(road.ham);
    CmicDmaRequestKey const key("rig", 1);
    Lines const lines = road.serve(key, 0, false);
    EXPECT_EQ(road.statusDir->status(key)->result(), Sand::dmaFailed());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "SandCmicDmaSm 3 dmaOperResult(requests): Request rig:1 failed: the HAM "
                        "raised: the poll raised"),
              lines.end());
    EXPECT_EQ(currentSigbusAction().sa_handler, &hostSigbus);
    ::raise(SIGBUS);
    EXPECT_EQ(hostSigbusCalls, 1);
    // The engine goes on with the next request.
    road.serve(key, 1, false);
    EXPECT_EQ(road.statusDir->status(key)->statusVersion(), 2u);
  }
}

// Once the log is full and the queue's ring has its size, a request allocates nothing, however
// large the log: an eviction frees the slot that the newest entry takes.
TEST(Allocations, ARequestAllocatesNothingOnceTheLogIsFull) {
  for (U32 limit : {256u, 4096u}) {
    SCOPED_TRACE(limit);
    Road road(testChipKind("fe1600"));
    Zel::traceConfigIs("SandCmicDmaSm=0;SandCmicDmaChipHam=0");
    road.journal.on = false;  // the journal's own work is not the engine's
    road.engine->maxEventsInLogIs(limit);
    CmicDmaRequestKey const key("rig", 1);
    for (U32 i = 0; i < limit + 16; ++i) road.serve(key, i & 1, false);
    ASSERT_EQ(road.engine->dmaCompletedLogs(), limit);
    Zel::U64 const before = AllocationCounter::allocations();
    for (U32 i = 0; i < 100; ++i) {
      road.configDir->requestConfig(key)->requestIs(Road::requestOf(i & 1, false));
      road.wake();
    }
    EXPECT_EQ(AllocationCounter::allocations() - before, 0u);
    EXPECT_EQ(road.engine->dmaCompletedLogs(), limit);
    EXPECT_EQ(road.engine->dmaCompletedCount(Sand::dmaSucceeded()), limit + 116u);
  }
}

}  // namespace
}  // namespace Hardware::Test
