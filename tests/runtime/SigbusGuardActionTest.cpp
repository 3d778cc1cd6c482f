// The action a SigbusGuard installs is its own every time, whatever was installed in between:
// its handler, an empty signal mask and no flags; and what it saves is the action it replaced.
#include <gtest/gtest.h>
#include <signal.h>

#include "SigbusTesting.h"
#include "runtime/SigbusGuard.h"

namespace {

using Hardware::Test::currentSigbusAction;

struct Tag {
  static void onSignal() noexcept {}
};
using Guard = Zel::SigbusGuard<Tag>;

void foreignHandler(int) {}

TEST(SigbusGuardAction, EveryInstallPutsTheGuardsOwnActionAndSavesTheOneItReplaced) {
  struct sigaction const before = currentSigbusAction();
  struct sigaction foreign {};
  foreign.sa_handler = &foreignHandler;
  sigfillset(&foreign.sa_mask);
  foreign.sa_flags = SA_RESTART;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(sigaction(SIGBUS, &foreign, nullptr), 0);
    struct sigaction saved {};
    ASSERT_EQ(Guard::install(&saved), 0);
    struct sigaction const installed = currentSigbusAction();
    EXPECT_TRUE(Guard::isOwn(installed));
    for (unsigned flag : {unsigned(SA_SIGINFO), unsigned(SA_RESTART), unsigned(SA_NODEFER),
                          unsigned(SA_RESETHAND), unsigned(SA_ONSTACK)})
      EXPECT_EQ(unsigned(installed.sa_flags) & flag, 0u) << "flag " << flag;
    for (int s = 1; s < NSIG; ++s) {
      if (sigismember(&installed.sa_mask, s) == 1) ADD_FAILURE() << "signal " << s << " masked";
    }
    EXPECT_EQ(saved.sa_handler, &foreignHandler);
    EXPECT_TRUE(saved.sa_flags & SA_RESTART);
    ASSERT_EQ(Guard::restore(saved), 0);
    EXPECT_EQ(currentSigbusAction().sa_handler, &foreignHandler);
  }
  sigaction(SIGBUS, &before, nullptr);
}

}  // namespace
