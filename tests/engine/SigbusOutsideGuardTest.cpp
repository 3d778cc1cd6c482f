// A SIGBUS that arrives while no guarded HAM call runs is not the engine's: it goes to the action
// that was in force before the engine's (or the default action), and never jumps to the jump point
// of a call that has returned. The engine's action outlives its call when a restore fails or when
// sigbus_catch() is called on its own (the generic interface can).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "EngineFixture.h"
#include "SigbusTesting.h"
#include "SystemCalls.h"

namespace Hardware::Test {
namespace {

volatile sig_atomic_t previousCalls = 0;

void previousHandler(int) {
  previousCalls = previousCalls + 1;
}

class SigbusOutsideGuardTest : public EngineTest {
 protected:
  SigbusOutsideGuardTest() { previousCalls = 0; }
  ~SigbusOutsideGuardTest() override { SystemCalls::sigactionFailureIs(0, 0); }

  static bool engineActionInstalled() {
    struct sigaction const a = currentSigbusAction();
    return a.sa_handler != previousHandler && a.sa_handler != SIG_DFL;
  }

 private:
  SigbusActionScope const previous_{previousHandler};
};

struct LeftoverCase {
  char const* name;
  // Leaves the engine's action installed with no guarded call under way.
  void (*leave)(SigbusOutsideGuardTest&, Zel::Ptr<CmicDmaSm> const&);
};

class LeftoverAction : public SigbusOutsideGuardTest,
                       public ::testing::WithParamInterface<LeftoverCase> {
 public:
  using SigbusOutsideGuardTest::add;
};

LeftoverCase const kLeftovers[] = {
    {"catchCalledOnItsOwn",
     [](SigbusOutsideGuardTest&, Zel::Ptr<CmicDmaSm> const& engine) { engine->sigbus_catch(); }},
    {"restoreFailedAfterAStart",
     [](SigbusOutsideGuardTest& t, Zel::Ptr<CmicDmaSm> const&) {
       // The start's install succeeds and its restore fails.
       SystemCalls::sigactionFailureIs(2, EINVAL);
       static_cast<LeftoverAction&>(t).add("a", 1, dmaRequestOf(4));
     }},
};

TEST_P(LeftoverAction, PassesASigbusOnToThePreviousActionWithoutJumping) {
  GetParam().leave(*this, engine);
  ASSERT_TRUE(engineActionInstalled());
  bool const present = engine->dmaHwPresent();

  ::raise(SIGBUS);

  // Control came back here, not to a guarded call's jump point, and the signal reached the
  // action that was there before the engine's, which is in force again.
  EXPECT_EQ(previousCalls, 1);
  EXPECT_FALSE(engineActionInstalled());
  EXPECT_EQ(engine->dmaHwPresent(), present);
  ::raise(SIGBUS);
  EXPECT_EQ(previousCalls, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeftoverAction, ::testing::ValuesIn(kLeftovers),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(SigbusOutsideGuardTest, WithTheDefaultActionBeforeTheEngineASigbusEndsTheProcess) {
  EXPECT_EXIT(
      {
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGBUS, &dfl, nullptr);
        engine->sigbus_catch();
        ::raise(SIGBUS);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace Hardware::Test
