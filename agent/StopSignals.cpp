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

extern "C" void onStopSignal(int signal) {
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  signals.fetch_add(1);
}

}  // namespace

StopSignals::StopSignals() {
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
