/*
 * Supports the tests with settings read from the environment, signal handlers that report before
 * the process ends, and a nanosleep that can run on virtual time. The handlers work from
 * file-level state and call write directly, because a signal can arrive where allocation or stdio
 * is unusable. virtualSleepIs and nanosleep share one atomic pointer.
 */
#include "ReliabilitySupport.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Hardware::Test {

namespace {

// Not owned: it must be reset to nullptr before the VirtualTime it points to is destroyed.
std::atomic<Zel::VirtualTime*> sleepTime{nullptr};

// The death note: a fixed buffer written before the run and read by the handler.
char deathNote[256] = {};
std::size_t deathNoteLength = 0;
// One saved pair serves every DeathNoteScope, so two scopes must not overlap.
struct sigaction previousAbort {};
struct sigaction previousSegv {};

void sentinelSigbus(int) {
  static char const text[] = "reliability: SIGBUS outside every guarded call\n";
  ssize_t const ignored = ::write(2, text, sizeof text - 1);
  (void)ignored;
  ::_exit(70);
}

// The signal is blocked while its handler runs, so the raise at the end takes effect on return,
// with the default action, and the process still dies by the original signal.
void onFatal(int signal) {
  static char const head[] = "\nreliability: the process is stopped while running ";
  ssize_t ignored = ::write(2, head, sizeof head - 1);
  ignored = ::write(2, deathNote, deathNoteLength);
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

std::uint64_t envCount(char const* name, std::uint64_t fallback) {
  char const* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  std::uint64_t value = 0;
  char const* end = text + std::strlen(text);
  auto const r = std::from_chars(text, end, value);
  // The whole text must be digits that fit 64 bits: "12x" stops at the x, and "-1" fails outright.
  if (r.ec != std::errc() || r.ptr != end) {
    std::fprintf(stderr, "reliability: %s='%s' is not an unsigned number\n", name, text);
    std::exit(2);
  }
  return value;
}

bool envSet(char const* name) {
  char const* text = std::getenv(name);
  return text != nullptr && *text != '\0';
}

SentinelSigbusScope::SentinelSigbusScope() : action_(sentinelSigbus) {}

bool SentinelSigbusScope::inForce() {
  struct sigaction const now = currentSigbusAction();
  // The flag is tested first because sa_handler is meaningful only without SA_SIGINFO.
  return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == sentinelSigbus;
}

void virtualSleepIs(Zel::VirtualTime* time) {
  sleepTime.store(time);
}

DeathNoteScope::DeathNoteScope() {
  struct sigaction action {};
  action.sa_handler = onFatal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, &previousAbort);
  ::sigaction(SIGSEGV, &action, &previousSegv);
}

DeathNoteScope::~DeathNoteScope() {
  ::sigaction(SIGABRT, &previousAbort, nullptr);
  ::sigaction(SIGSEGV, &previousSegv, nullptr);
  deathNoteLength = 0;
}

void DeathNoteScope::noteIs(std::string const& text) {
  // Longer text is cut to the buffer's 256 bytes; the length replaces a terminator.
  deathNoteLength = std::min(text.size(), sizeof deathNote);
  std::memcpy(deathNote, text.data(), deathNoteLength);
}

}  // namespace Hardware::Test

// The engine sleeps with nanosleep before it polls a long blocking transfer. This definition
// takes the place of the C library's for the whole test binary (the shared library's call
// resolves to the executable's symbol first).
extern "C" int nanosleep(timespec const* request, timespec* remaining) {
  if (Zel::VirtualTime* time = Hardware::Test::sleepTime.load()) {
    time->advance(Hardware::Test::secondsOf(*request));
    if (remaining != nullptr) *remaining = timespec{0, 0};
    return 0;
  }
  // clock_nanosleep returns its error number, whereas nanosleep's callers expect -1 and errno.
  int const error = ::clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
  if (error == 0) return 0;
  errno = error;
  return -1;
}
