// Stop signals in the agent's own process: the handler records the first signal and counts
// them, the process lives on; a closed pipe is a failed write, not a death; threads made while
// the signals are blocked never take one; and the previous actions come back.
#include "agent/StopSignals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace Agent {
namespace {

bool blockedHere(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(StopSignals, OneTakenByAnotherThreadInterruptsTheActivityThreadsWaitOnce) {
  StopSignals signals;
  StopSignals::reset();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A thread that does not block the signals takes one; the activity thread waits on input.
  std::thread other([] {
    ::usleep(50 * 1000);
    std::raise(SIGTERM);
  });
  pollfd input{fds[0], POLLIN, 0};
  errno = 0;
  int const ready = ::poll(&input, 1, 5000);
  int const error = errno;
  other.join();
  EXPECT_EQ(ready, -1) << "the wait was not interrupted";
  EXPECT_EQ(error, EINTR);
  EXPECT_EQ(StopSignals::received(), SIGTERM);
  EXPECT_EQ(StopSignals::count(), 1);
  ::close(fds[0]);
  ::close(fds[1]);
  StopSignals::reset();
}

TEST(StopSignals, RecordTheFirstAndCountTheRestAndTheProcessLivesOn) {
  {
    StopSignals signals;
    StopSignals::reset();
    EXPECT_EQ(StopSignals::received(), 0);
    std::raise(SIGHUP);
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_EQ(StopSignals::received(), SIGHUP);
    EXPECT_EQ(StopSignals::count(), 3);
    // A closed pipe: the write fails with EPIPE instead of ending the process.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    errno = 0;
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
    StopSignals::reset();
  }
  // The previous actions are back.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ::sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(StopSignals, ThreadsMadeWhileBlockedNeverTakeOne) {
  bool inThread[3] = {};
  {
    StopSignalsBlocked const blocked;
    std::thread t([&] {
      int i = 0;
      for (int s : {SIGINT, SIGTERM, SIGHUP}) inThread[i++] = blockedHere(s);
    });
    t.join();
  }
  for (bool b : inThread) EXPECT_TRUE(b);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) EXPECT_FALSE(blockedHere(s)) << s;
}

}  // namespace
}  // namespace Agent
