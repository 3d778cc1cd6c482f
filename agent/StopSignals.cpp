#include "agent/StopSignals.h"

#include <pthread.h>

#include <atomic>

namespace Agent {

namespace {

// Lock-free atomics, not a volatile sig_atomic_t: the handler may run on any thread of the
// process (a chip model's device thread among them) while the activity thread reads.
std::atomic<int> firstSignal{0};
std::atomic<int> signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler needs lock-free atomics");
static_assert(std::atomic<pthread_t>::is_always_lock_free,
              "a signal handler needs lock-free atomics");

// The thread that made the StopSignals object: the activity thread, whose blocking read must
// be interrupted. A signal that another thread took (one that did not block it: a thread of a
// library, or of a sanitizer's runtime) is counted there and passed on to this one, marked so
// that it is not counted twice.
std::atomic<pthread_t> activityThread{};
std::atomic<bool> activityThreadKnown{false};
std::atomic<int> passedOn{0};

extern "C" void onStopSignal(int signal) {
  bool const onActivity =
      !activityThreadKnown.load() || pthread_equal(pthread_self(), activityThread.load()) != 0;
  if (onActivity) {
    int pending = passedOn.load();
    while (pending > 0 && !passedOn.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) return;  // counted where it arrived
  }
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  signals.fetch_add(1);
  if (!onActivity) {
    passedOn.fetch_add(1);
    pthread_kill(activityThread.load(), signal);
  }
}

}  // namespace

StopSignals::StopSignals() {
  activityThread.store(pthread_self());
  activityThreadKnown.store(true);
  passedOn.store(0);
  struct sigaction stop {};
  stop.sa_handler = &onStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
  for (int i = 0; i < 3; ++i) ::sigaction(kStop[i], &stop, &stop_[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int i = 0; i < 2; ++i) ::sigaction(kIgnored[i], &ignore, &ignored_[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 3; ++i) ::sigaction(kStop[i], &stop_[i], nullptr);
  activityThreadKnown.store(false);
  for (int i = 0; i < 2; ++i) ::sigaction(kIgnored[i], &ignored_[i], nullptr);
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
  ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int StopSignals::received() {
  return firstSignal.load();
}

int StopSignals::count() {
  return signals.load();
}

void StopSignals::reset() {
  firstSignal.store(0);
  signals.store(0);
}

}  // namespace Agent
