// A SIGBUS that reaches a SigbusGuard's handler outside an access goes to the action that its
// install found in force, as that action was: its handler (a one- or a three-argument one), its
// flags and its mask of every signal the system has are what is in force afterwards and what
// handles the signal. The guard keeps only what the system reads of the action it found.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "SigbusTesting.h"
#include "runtime/SigbusGuard.h"

namespace {

using Hardware::Test::currentSigbusAction;

struct Tag {
  static void onSignal() noexcept {}
};
using Guard = Zel::SigbusGuard<Tag>;

volatile sig_atomic_t plainCalls = 0;
volatile sig_atomic_t infoCalls = 0;
volatile sig_atomic_t infoSigno = 0;

void plainHandler(int) {
  plainCalls = plainCalls + 1;
}
void infoHandler(int, siginfo_t* info, void*) {
  infoCalls = infoCalls + 1;
  infoSigno = info->si_signo;
}

struct Previous {
  char const* name;
  bool info;                // a three-argument handler (SA_SIGINFO)
  int flags;                // besides SA_SIGINFO
  std::vector<int> masked;  // the signals its mask holds
  friend void PrintTo(Previous const& p, std::ostream* os) { *os << p.name; }
};

class Forwarded : public ::testing::TestWithParam<Previous> {
 protected:
  Forwarded() { sigaction(SIGBUS, nullptr, &original_); }
  ~Forwarded() override { sigaction(SIGBUS, &original_, nullptr); }

 private:
  struct sigaction original_;
};

TEST_P(Forwarded, ToTheActionTheInstallFoundAsItWas) {
  Previous const& p = GetParam();
  struct sigaction previous;
  std::memset(&previous, 0, sizeof previous);
  if (p.info) {
    previous.sa_sigaction = &infoHandler;
    previous.sa_flags = SA_SIGINFO;
  } else {
    previous.sa_handler = &plainHandler;
  }
  previous.sa_flags |= p.flags;
  sigemptyset(&previous.sa_mask);
  for (int sig : p.masked) sigaddset(&previous.sa_mask, sig);
  ASSERT_EQ(sigaction(SIGBUS, &previous, nullptr), 0);
  struct sigaction const wanted = currentSigbusAction();

  plainCalls = 0;
  infoCalls = 0;
  infoSigno = 0;
  // Two installs, the second finding the guard's own action (as a guarded call inside a
  // leftover one does): the action kept is still the first one's.
  struct sigaction saved;
  struct sigaction nested;
  ASSERT_EQ(Guard::install(&saved), 0);
  ASSERT_EQ(Guard::install(&nested), 0);
  ASSERT_TRUE(Guard::isOwn(nested));
  ASSERT_EQ(raise(SIGBUS), 0);

  EXPECT_EQ(plainCalls, p.info ? 0 : 1);
  EXPECT_EQ(infoCalls, p.info ? 1 : 0);
  if (p.info) {
    EXPECT_EQ(infoSigno, SIGBUS);
  }
  struct sigaction const got = currentSigbusAction();
  if (p.info) {
    EXPECT_EQ(reinterpret_cast<void*>(got.sa_sigaction), reinterpret_cast<void*>(&infoHandler));
  } else {
    EXPECT_EQ(reinterpret_cast<void*>(got.sa_handler), reinterpret_cast<void*>(&plainHandler));
  }
  EXPECT_EQ(got.sa_flags, wanted.sa_flags);
  for (int sig = 1; sig < NSIG; ++sig)
    EXPECT_EQ(sigismember(&got.sa_mask, sig), sigismember(&wanted.sa_mask, sig))
        << "signal " << sig;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, Forwarded,
    ::testing::Values(
        Previous{"PlainEmptyMask", false, 0, {}},
        Previous{
            "PlainWithFlagsAndMask", false, SA_RESTART | SA_NODEFER, {SIGUSR1, SIGTERM, SIGALRM}},
        // The last real-time signal sits at the end of the mask's leading word.
        Previous{"PlainMaskingTheRealTimeSignals",
                 false,
                 SA_RESTART,
                 {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX}},
        Previous{"ThreeArguments", true, 0, {SIGUSR2}},
        Previous{"ThreeArgumentsWithFlagsAndMask", true, SA_RESTART, {SIGINT, SIGCHLD, SIGRTMAX}}),
    [](::testing::TestParamInfo<Previous> const& info) { return std::string(info.param.name); });

}  // namespace
