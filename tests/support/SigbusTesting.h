// SIGBUS in tests and benchmarks: the action in force, two actions compared by what they mean,
// an action of the test's own for a scope, and a catcher that runs a call with a handler that
// jumps back out of it.
//
// A byte comparison of two struct sigaction fails even when the action is the same: glibc adds
// SA_RESTORER and a restorer address when it installs an action and fills only part of
// sa_mask. sameAction compares what the action means: handler, flags without SA_RESTORER, and
// every signal's membership of the mask.
#pragma once

#include <setjmp.h>
#include <signal.h>

#include <initializer_list>

namespace Hardware::Test {

// The kernel's flag for an action's return trampoline; <signal.h> does not export it.
inline constexpr int kSaRestorer = 0x04000000;

// The action in force for SIGBUS now.
struct sigaction currentSigbusAction();

// The same handler (one-argument or three-argument), flags and mask.
bool sameAction(struct sigaction const& a, struct sigaction const& b);
// The same handler, whatever the flags and the mask.
bool sameHandler(struct sigaction const& a, struct sigaction const& b);

// Installs `handler` for SIGBUS, with `flags` and the signals of `masked` in its mask, for the
// scope's life; puts back the action it found when it ends.
class SigbusActionScope {
 public:
  explicit SigbusActionScope(void (*handler)(int), int flags = 0,
                             std::initializer_list<int> masked = {});
  ~SigbusActionScope();
  SigbusActionScope(SigbusActionScope const&) = delete;
  SigbusActionScope& operator=(SigbusActionScope const&) = delete;

  // The action found at the scope's start.
  struct sigaction const& previous() const {
    return previous_;
  }

 private:
  struct sigaction previous_ {};
};

namespace SigbusCatcher {
// Where the catcher's handler jumps, and the action it installs (a handler that jumps there,
// no flags, an empty mask).
inline sigjmp_buf jumpPoint;
struct sigaction const& action();
}  // namespace SigbusCatcher

// Runs `call` with the catcher's SIGBUS action installed, saving the action in force in `saved`
// and putting it back afterwards; true when a SIGBUS cut the call off. The frames the jump
// leaves must hold nothing with a destructor. Call for call what the engine's guard does: two
// sigaction calls around a sigsetjmp that saves the signal mask.
template <class Call>
bool catchSigbus(Call&& call, struct sigaction& saved) {
  bool volatile caught = true;
  sigaction(SIGBUS, &SigbusCatcher::action(), &saved);
  if (sigsetjmp(SigbusCatcher::jumpPoint, 1) == 0) {
    call();
    caught = false;
  }
  sigaction(SIGBUS, &saved, nullptr);
  return caught;
}
template <class Call>
bool catchSigbus(Call&& call) {
  struct sigaction saved;
  return catchSigbus(call, saved);
}

}  // namespace Hardware::Test
