// What the reliability tests share: counts and seeds from the environment, the process's own
// SIGBUS action for the life of a test, virtual sleeps, and a note that names the running seed
// if the process dies. A genuine bus error on demand is the test kit's pulled-card page
// (PulledCard.h).
//
// The sentinel SIGBUS action is what "the process's own" action means here: a handler that says a
// bus error escaped every guard and stops the process. While virtual sleeps are on, nanosleep
// (which the engine calls before polling a long blocking transfer) moves the virtual time on by
// the requested duration instead of sleeping.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "PulledCard.h"
#include "SigbusTesting.h"
#include "runtime/Clock.h"
#include "runtime/Types.h"

namespace Hardware::Test {

// The unsigned value of environment variable `name`, or `fallback` when it is unset or empty.
// A value that is not a number stops the test run with a message naming the variable.
std::uint64_t envCount(char const* name, std::uint64_t fallback);
// True when `name` is set (to anything but an empty string).
bool envSet(char const* name);

// Installs the sentinel SIGBUS action and puts the previous one back at the end.
class SentinelSigbusScope {
 public:
  SentinelSigbusScope();
  // True when the action in force is the sentinel.
  static bool inForce();

 private:
  SigbusActionScope action_;
};

// While `time` is set, nanosleep advances it by the requested duration and returns at once;
// with nullptr, nanosleep sleeps for real.
void virtualSleepIs(Zel::VirtualTime* time);
// The seconds that nanosleep is asked for by `ts`, computed the one way both the sleep and a
// model of it use.
inline Zel::Seconds secondsOf(timespec const& ts) {
  return static_cast<Zel::Seconds>(ts.tv_sec) + static_cast<Zel::Seconds>(ts.tv_nsec) * 1e-9;
}

// Names `what` (for instance "seed 17 of the model-based run") on stderr if the process is
// stopped by SIGABRT or SIGSEGV while the scope lives, so a failed assertion in the code under
// test still says how to reproduce it.
class DeathNoteScope {
 public:
  DeathNoteScope();
  ~DeathNoteScope();
  DeathNoteScope(DeathNoteScope const&) = delete;
  DeathNoteScope& operator=(DeathNoteScope const&) = delete;
  // The text to print; copied into a fixed buffer, so the handler needs no allocation.
  static void noteIs(std::string const& text);
};

}  // namespace Hardware::Test
