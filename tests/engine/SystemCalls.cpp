#include "SystemCalls.h"

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace Hardware::Test::SystemCalls {

namespace {

bool captureSleeps = false;
std::vector<timespec> recordedSleeps;
int sigactionCountdown = 0;
int sigactionError = 0;
int sigbusInstallCount = 0;
std::atomic<std::uint64_t> allocationCount{0};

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

std::uint64_t allocations() {
  return allocationCount.load(std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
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
  if (signal == SIGBUS && calls::sigactionCountdown > 0 && --calls::sigactionCountdown == 0) {
    errno = calls::sigactionError;
    return -1;
  }
  using Fn = int (*)(int, struct sigaction const*, struct sigaction*);
  static Fn const real = calls::realFunction<Fn>("sigaction");
  return real(signal, action, previous);
}

void* operator new(std::size_t size) {
  return calls::allocate(size);
}
void* operator new[](std::size_t size) {
  return calls::allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
