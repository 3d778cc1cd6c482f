// SigbusGuard<Tag>: runs a hardware access so that a bus error (SIGBUS) ends the access instead
// of the process. The one mechanism behind the engine's guard and the chip-side guard; each Tag
// is a guard of its own, with its own handler, action record and jump point:
//
//   struct sigaction saved;
//   if (Guard::install(&saved) < 0) ...;           // the guard's handler; the action in force kept
//   r = Guard::run([&] { return access(); },       // the access, with the jump point set
//                  [&] { return busErrorResult; });  // what a SIGBUS during the access gives
//   if (Guard::restore(saved) < 0) ...;           // the kept action again
//
// The handler jumps only while run() is inside its access. A SIGBUS that reaches it at any other
// moment (its action outlived the access: a failed restore, an install without a run) is not the
// guard's: it goes to the action that was in force before the guard's, and nothing jumps to a
// frame that has returned. Nor is a fault of a record that the access writes into the ring log
// (runtime/Ravelog.h) while another process cuts the ring's file: the ring takes it, and the
// access goes on. Tag supplies `static void onSignal() noexcept`, which runs in the
// handler before the jump and may do only async-signal-safe work. Guarded accesses may nest (an
// access whose code calls out to code that makes a guarded access of its own): a run() inside
// another's access keeps the outer jump point in its own frame and puts it back when it ends,
// and an install inside an access keeps the guard's own action as the one to restore, so a bus
// error always lands in the innermost access under way and the outer one stays guarded after
// the inner one returns. The outermost run pays for none of it but a test. Accesses run on the
// thread that raises the signal (the host agent's activity thread). Between the jump point and the
// access's return nothing with a destructor may be alive: the jump skips it.
#pragma once

#include <signal.h>

#include <csetjmp>
#include <cstring>

#include "runtime/Ravelog.h"

namespace Zel {

template <class Tag>
class SigbusGuard {
 public:
  // Installs the guard's action for SIGBUS (its handler, an empty mask, no flags) and stores the
  // action that was in force into `saved`. Returns what sigaction returns.
  static int install(struct sigaction* saved) {
    int const result = sigaction(SIGBUS, &action_, saved);
    if (result == 0 && saved != nullptr && !isOwn(*saved)) keepBefore(*saved);
    return result;
  }

  // Installs `saved` for SIGBUS again. Returns what sigaction returns.
  static int restore(struct sigaction const& saved) { return sigaction(SIGBUS, &saved, nullptr); }

  // Runs access() with the guard's jump point set and returns its result; when a SIGBUS cuts the
  // access off, returns onBusError() instead. An exception from access() passes through, with
  // the jump point no longer in use. A run inside another's access keeps the outer jump point in
  // its own frame and puts it back when it ends, whichever way, so the outer access stays
  // guarded.
  template <class Access, class OnBusError>
  static auto run(Access&& access, OnBusError&& onBusError) -> decltype(access()) {
    if (armed_ != 0) [[unlikely]]
      return runNested(access, onBusError);
    if (sigsetjmp(jumpPoint_, 1) != 0) return onBusError();
    armed_ = 1;
    try {
      auto result = access();
      armed_ = 0;
      return result;
    } catch (...) {
      armed_ = 0;
      throw;
    }
  }

  // Whether an access is under way (run() is inside one), on this thread or, should the guard
  // be misused, on another.
  static bool inAccess() { return armed_ != 0; }

  // Whether `a` is this guard's own action.
  static bool isOwn(struct sigaction const& a) {
    return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == &handler;
  }

 private:
  static void handler(int) {
    if (armed_ == 0) {
      // Not inside an access: the signal belongs to whoever handled SIGBUS before the guard.
      // It is blocked here, so the one raised again is delivered to that action when this
      // handler returns; a fault raised by an access comes back by itself.
      sigaction(SIGBUS, &before_, nullptr);
      raise(SIGBUS);
      return;
    }
    // A record of the ring log stored inside the access, into a file another process cut: the
    // ring takes the fault, the store completes, and the access goes on.
    if (ravelogTakesFault()) return;
    armed_ = 0;
    Tag::onSignal();
    siglongjmp(jumpPoint_, 1);
  }

  // run() inside another run's access: the outer jump point is kept here while this access
  // uses the guard's, and is the guard's again (armed) when this one ends.
  template <class Access, class OnBusError>
  [[gnu::noinline]] static auto runNested(Access& access, OnBusError& onBusError)
      -> decltype(access()) {
    struct Outer {
      sigjmp_buf jumpPoint;
      Outer() { std::memcpy(&jumpPoint, &jumpPoint_, sizeof jumpPoint); }
      ~Outer() {
        std::memcpy(&jumpPoint_, &jumpPoint, sizeof jumpPoint);
        armed_ = 1;
      }
    };
    Outer const outer;
    armed_ = 0;
    return run(access, onBusError);
  }

  // The guard's action, the same for every install: its handler, no flags, and an empty mask
  // (all bits clear, as sigemptyset leaves it), made when compiled.
  static constexpr struct sigaction makeAction() {
    struct sigaction made {};
    made.sa_handler = &handler;
    return made;
  }
  static constexpr struct sigaction action_ = makeAction();

  // Keeps `found` as the action in force before the guard's, by what the system reads of an
  // action it is given: the handler (or the three-argument one, with SA_SIGINFO), the flags, and
  // the mask of the signals it has (1 to _NSIG - 1, in the mask's leading words). The rest of
  // sa_mask is room the system neither reads nor fills (sigaction copies whatever it held into a
  // saved action), and the C library puts its own restorer in, so a whole copy of the record would
  // carry nothing more.
  static void keepBefore(struct sigaction const& found) {
    constexpr std::size_t kMaskWords =
        (_NSIG - 1 + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long));
    static_assert(kMaskWords * sizeof(unsigned long) <= sizeof(sigset_t));
    if ((found.sa_flags & SA_SIGINFO) != 0) {
      before_.sa_sigaction = found.sa_sigaction;
    } else {
      before_.sa_handler = found.sa_handler;
    }
    std::memcpy(&before_.sa_mask, &found.sa_mask, kMaskWords * sizeof(unsigned long));
    before_.sa_flags = found.sa_flags;
  }
  // The action in force before the guard's, as the last install found it; the default action
  // until then.
  static inline struct sigaction before_;
  // The jump point of the innermost access under way, and whether one is.
  static inline sigjmp_buf jumpPoint_;
  static inline volatile sig_atomic_t armed_ = 0;
};

}  // namespace Zel
