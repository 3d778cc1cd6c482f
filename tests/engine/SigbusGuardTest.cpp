// The SIGBUS guard around the engine's HAM calls: real bus errors (the HAM's test hook, a
// truncated memory-mapped file, a signal raised mid-poll or mid-abort), the action in force
// afterwards, the hardware marked absent, and failures of sigaction itself.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "EngineFixture.h"
#include "PulledCard.h"
#include "SigbusTesting.h"
#include "SystemCalls.h"
#include "runtime/Ravelog.h"

namespace Hardware::Test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Installed as the action in force before the engine's calls: reaching it means the guard
// failed, so it ends the test binary loudly.
void previousHandler(int) {
  static char const text[] = "SIGBUS reached the action in force before the guarded call\n";
  (void)!::write(2, text, sizeof text - 1);
  ::_exit(99);
}

// glibc adds its own flag and restorer and fills only part of sa_mask, so actions are compared
// by what matters: the handler, the flags, and the mask for the signals worth checking.
void expectSameAction(struct sigaction const& got, struct sigaction const& want) {
  EXPECT_EQ(reinterpret_cast<void*>(got.sa_handler), reinterpret_cast<void*>(want.sa_handler));
  EXPECT_EQ(got.sa_flags, want.sa_flags);
  for (int sig : {SIGBUS, SIGSEGV, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGALRM, SIGCHLD})
    EXPECT_EQ(sigismember(&got.sa_mask, sig), sigismember(&want.sa_mask, sig)) << sig;
}

bool sigbusBlocked() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGBUS) == 1;
}

class SigbusTest : public EngineTest {
 protected:
  ~SigbusTest() override { SystemCalls::sigactionFailureIs(0, 0); }

 private:
  SigbusActionScope const previous_{previousHandler, SA_RESTART | SA_NODEFER, {SIGUSR1, SIGTERM}};

 protected:
  struct sigaction before_ = currentSigbusAction();
};

TEST_F(SigbusTest, AGuardedCallThatEndsNormallyLeavesTheActionAsItWas) {
  int const installs = SystemCalls::sigbusInstalls();
  ham->pollResultsIs({Sand::dmaInProgress(), Sand::dmaSucceeded()});
  add("a", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(SystemCalls::sigbusInstalls() - installs, 6);  // catch and restore per HAM call
  expectSameAction(currentSigbusAction(), before_);
}

// Where the bus error strikes, and how it is made.
struct BusErrorCase {
  char const* name;
  Op op;
  Fault fault;  // Fault::none: the HAM's sendSigbusOnDmaRequest hook
};

class BusError : public SigbusTest, public ::testing::WithParamInterface<BusErrorCase> {
 protected:
  void SetUp() override {
    SigbusTest::SetUp();
    // The pulled-card page, mapped and then cut away: touching it is a genuine bus error.
    ham->touchAddressIs(reinterpret_cast<char const volatile*>(pulledCardPage()));
  }
};

TEST_P(BusError, FailsTheRequestMarksTheHardwareAbsentAndRestoresTheAction) {
  BusErrorCase const& c = GetParam();
  if (c.fault == Fault::none) {
    ham->sendSigbusOnDmaRequestIs(true);
  } else {
    ham->faultIs(c.op, c.fault);
  }
  ham->pollResultsIs({Sand::dmaInProgress()});
  if (c.op == Op::abort) engine->dmaRequestTimeoutIs(0);  // the first poll times out
  add("a", 1, dmaRequestOf(10, true));

  CmicDmaOperResult const want = c.op == Op::abort ? Sand::dmaTimedOut() : Sand::dmaHwNotPresent();
  EXPECT_EQ(result("a", 1), want);
  EXPECT_EQ(engine->dmaCompletedCount(want), 1u);
  EXPECT_EQ(engine->dmaCompletedLogMap().begin()->second.dmaResult(), want);
  EXPECT_FALSE(engine->dmaHwPresent());
  expectSameAction(currentSigbusAction(), before_);
  EXPECT_FALSE(sigbusBlocked());
  std::vector<std::string> const l = lines();
  auto const caught = std::find(l.begin(), l.end(), "sigbus");
  ASSERT_NE(caught, l.end());
  EXPECT_EQ(*(caught + 1), "handleSigbus(requests):Request a:1 failed. SIGBUS caught. ");
  EXPECT_THAT(ravelogTexts(), Contains("requests SIGBUS handler invoked when processing a:1"));

  // Every later request fails without a HAM call and without installing the handler.
  std::size_t const calls = ham->calls().size();
  int const installs = SystemCalls::sigbusInstalls();
  ham->sendSigbusOnDmaRequestIs(false);
  add("b", 1, dmaRequestOf(10, true));
  add("c", 1, dmaRequestOf(10));
  EXPECT_EQ(result("b", 1), Sand::dmaHwNotPresent());
  EXPECT_EQ(result("c", 1), Sand::dmaHwNotPresent());
  EXPECT_EQ(ham->calls().size(), calls);
  EXPECT_EQ(SystemCalls::sigbusInstalls(), installs);

  // Initialising the engine again makes the hardware usable.
  engine->handleInitialized();
  ham->pollResultsIs({Sand::dmaSucceeded()});
  add("d", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("d", 1), Sand::dmaSucceeded());
}

INSTANTIATE_TEST_SUITE_P(
    Where, BusError,
    ::testing::Values(BusErrorCase{"startThroughTheHamTestHook", Op::trigger, Fault::none},
                      BusErrorCase{"startTouchingATruncatedMapping", Op::trigger, Fault::touch},
                      BusErrorCase{"poll", Op::poll, Fault::sigbus},
                      BusErrorCase{"abortOfATimedOutTransfer", Op::abort, Fault::touch}),
    [](auto const& info) { return std::string(info.param.name); });

// An observer of the HAM's flags writes a record into the ring log from inside the guarded
// start, just as another process cuts the ring's file: the fault is the ring's, which mends
// itself and keeps the record; the start goes on, the request is served and the chip is not
// taken for gone.
TEST_F(SigbusTest, ARingCutUnderARecordInsideAGuardedCallIsNoBusError) {
  struct Observer : Sand::SandCmicDmaChipHam::NotifieeConst {
    void onDmaOperationInProgress(Sand::CmicDmaOperation) override {
      if (auto a = std::exchange(act, nullptr)) a();
    }
    std::function<void()> act;
  };
  Zel::Ptr<Observer> const observer(new Observer);
  observer->notifierIs(ham);
  observer->act = [&] {
    EXPECT_EQ(::truncate(ravelogPath().c_str(), 0), 0);
    ZEL_RAVELOG("observer's record %d", 1);
  };
  ham->pollResultsIs({Sand::dmaSucceeded()});
  add("a", 1, dmaRequestOf(10, true));
  EXPECT_EQ(observer->act, nullptr);
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_TRUE(engine->dmaHwPresent());
  expectSameAction(currentSigbusAction(), before_);
  EXPECT_THAT(ravelogTexts(), Contains("observer's record 1"));
}

TEST_F(SigbusTest, APollCutOffByABusErrorWritesTheFailureRecord) {
  ham->faultIs(Op::poll, Fault::sigbus);
  add("a", 1, dmaRequestOf(10));
  loop.advanceTo(timeMin());
  EXPECT_EQ(result("a", 1), Sand::dmaHwNotPresent());
  EXPECT_THAT(ravelogTexts(), ElementsAre("requests SIGBUS handler invoked when processing a:1",
                                          "requests Request a:1 failed with result dmaHwNotPresent",
                                          "requests request a:1 is complete with result "
                                          "dmaHwNotPresent"));
}

// Without the guard a bus error would end the process: the chip is not touched (a start that
// would touch a truncated mapping is not made) and the request fails, saying why.
TEST_F(SigbusTest, FailedInstallTouchesNoChipAndFailsTheRequest) {
  SystemCalls::sigactionFailureIs(1, EINVAL);
  ham->faultIs(Op::trigger, Fault::touch);
  int const installs = SystemCalls::sigbusInstalls();
  add("a", 1, dmaRequestOf(10));
  EXPECT_EQ(result("a", 1), Sand::dmaFailed());
  EXPECT_EQ(ham->calls(Op::trigger), 0u);
  EXPECT_EQ(SystemCalls::sigbusInstalls() - installs, 1);  // the failed install, no restore
  expectSameAction(currentSigbusAction(), before_);
  EXPECT_THAT(lines(), Contains("sigbus_catch(requests):Fail to install SIGBUS handler!errno=22"));
  EXPECT_THAT(lines(), Contains("doTriggerDma(requests): Request a:1 failed: no SIGBUS handler "
                                "installed, the chip is not touched"));
  EXPECT_THAT(ravelogTexts(), Contains("requests failed to install SIGBUS handler errno: 22"));
  EXPECT_THAT(
      ravelogTexts(),
      Contains("requests doTriggerDma not made for request a:1: no SIGBUS handler installed"));
  // The next install works: the engine goes on.
  ham->faultIs(Op::trigger, Fault::none);
  ham->pollResultsIs({Sand::dmaSucceeded()});
  add("b", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("b", 1), Sand::dmaSucceeded());
}

TEST_F(SigbusTest, FailedRestoreLeavesTheEngineHandlerInstalled) {
  SystemCalls::sigactionFailureIs(2, EINVAL);
  add("a", 1, dmaRequestOf(10));
  EXPECT_EQ(result("a", 1), Sand::dmaInProgress());
  EXPECT_NE(reinterpret_cast<void*>(currentSigbusAction().sa_handler),
            reinterpret_cast<void*>(before_.sa_handler));
  EXPECT_THAT(lines(),
              Contains("sigbus_restore(requests):Fail to uninstall SIGBUS handler!errno=22"));
  EXPECT_THAT(ravelogTexts(), Contains("requests failed to uninstall SIGBUS handler errno:22"));
}

// After clean-up the guard has nowhere to keep the action in force, so nothing is installed; a
// hardware flag forced on (as the generic interface or the shell can) then touches no chip, even
// one whose window has gone, until the engine is initialised again.
// A cleaned-up engine holds no buffer for the action in force; with its hardware flag forced on
// (as the generic interface could) its HAM calls are still guarded, the action kept in the
// call's own frame: a request is served, and a bus error is caught and leaves the action as it
// was.
TEST_F(SigbusTest, AfterCleanupAForcedHardwareFlagGuardsTheCallAndServesIt) {
  engine->handleCleanup();
  engine->dmaHwPresentIs(true);
  ASSERT_EQ(engine->savedSigaction(), nullptr);
  ham->pollResultsIs({Sand::dmaSucceeded()});
  add("a", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("a", 1), Sand::dmaSucceeded());
  EXPECT_EQ(ham->calls(Op::trigger), 1u);
  expectSameAction(currentSigbusAction(), before_);

  ham->faultIs(Op::trigger, Fault::sigbus);
  add("b", 1, dmaRequestOf(10, true));
  EXPECT_EQ(result("b", 1), Sand::dmaHwNotPresent());
  EXPECT_FALSE(engine->dmaHwPresent());
  expectSameAction(currentSigbusAction(), before_);
}

}  // namespace
}  // namespace Hardware::Test
