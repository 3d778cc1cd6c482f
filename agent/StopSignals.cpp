#include "agent/StopSignals.h"

namespace Agent {

namespace {

volatile std::sig_atomic_t firstSignal = 0;
volatile std::sig_atomic_t signals = 0;

extern "C" void onStopSignal(int signal) {
  if (firstSignal == 0) firstSignal = signal;
  signals = signals + 1;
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

int StopSignals::received() {
  return firstSignal;
}

int StopSignals::count() {
  return signals;
}

void StopSignals::reset() {
  firstSignal = 0;
  signals = 0;
}

}  // namespace Agent
