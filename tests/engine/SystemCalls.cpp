/*
 * Stands between the engine and the C library for two calls. Tests set the variables below through
 * the setters, and the two extern "C" definitions read them on each call, then either answer
 * themselves or forward to the real function, found with dlsym(RTLD_NEXT). The state is global, so
 * a setting lasts into later tests until it is reset.
 */
#include "SystemCalls.h"

#include <dlfcn.h>
#include <signal.h>

#include <cerrno>

namespace Hardware::Test::SystemCalls {

namespace {

bool captureSleeps = false;
std::vector<timespec> recordedSleeps;
int sigactionCountdown = 0;
int sigactionError = 0;
int sigbusInstallCount = 0;

template <class F>
F realFunction(char const* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void sleepCaptureIs(bool on) {
  captureSleeps = on;
  recordedSleeps.clear();
}

std::vector<timespec> const& sleeps() {
  return recordedSleeps;
}

void sigactionFailureIs(int n, int error) {
  sigactionCountdown = n;
  sigactionError = error;
}

int sigbusInstalls() {
  return sigbusInstallCount;
}

}  // namespace Hardware::Test::SystemCalls

namespace calls = Hardware::Test::SystemCalls;

extern "C" int nanosleep(timespec const* request, timespec* remaining) {
  if (calls::captureSleeps) {
    calls::recordedSleeps.push_back(*request);
    return 0;
  }
  using Fn = int (*)(timespec const*, timespec*);
  static Fn const real = calls::realFunction<Fn>("nanosleep");
  return real(request, remaining);
}

extern "C" int sigaction(int signal, struct sigaction const* action,
                         struct sigaction* previous) noexcept {
  if (signal == SIGBUS && action != nullptr) ++calls::sigbusInstallCount;
  // Queries count down too, not only installs. With n = 2 the first call lowers the count to 1 and
  // goes through, the second reaches 0 and fails, and later calls pass because the count stays at
  // 0.
  if (signal == SIGBUS && calls::sigactionCountdown > 0 && --calls::sigactionCountdown == 0) {
    errno = calls::sigactionError;
    return -1;
  }
  using Fn = int (*)(int, struct sigaction const*, struct sigaction*);
  static Fn const real = calls::realFunction<Fn>("sigaction");
  return real(signal, action, previous);
}
