// Time, clocks and the activity loop.
//
// Time has one source, Zel::now(): the monotonic clock in production, or a virtual time that a
// test installs (Zel::VirtualTime) and advances by hand. A Zel::Clock is an entity whose
// reactors (Zel::Clock::NotifieeConst) each carry a wake-up time `timeMin`; positive infinity
// means no wake-up. The activity loop (Zel::ActivityLoop) runs, on one thread and one at a
// time, every reactor whose timeMin has been reached: earliest timeMin first, ties in the
// order in which their timeMin was set. A reactor stays due until its timeMin changes, so an
// onTime() handler re-arms (or disarms) its own clock; a handler that re-arms at or before the
// current time runs again in the same pass. Arming never allocates.
#pragma once

#include <algorithm>
#include <limits>

#include "cmicdma/ZelExport.h"
#include "runtime/Notifier.h"

namespace Zel {

ZEL_EXPORT Seconds now();
inline constexpr Seconds kNever = std::numeric_limits<Seconds>::infinity();

// Installs a virtual time for the life of the object (tests, benchmarks, fuzzers).
class ZEL_EXPORT VirtualTime {
 public:
  explicit VirtualTime(Seconds start = 0.0);
  ~VirtualTime();
  VirtualTime(VirtualTime const&) = delete;
  VirtualTime& operator=(VirtualTime const&) = delete;
  void set(Seconds t);
  void advance(Seconds dt) { set(now() + dt); }
};

class ZEL_EXPORT Clock : public Entity {
 public:
  static Ptr<Clock> ClockIs(Name const& name = Name("clock")) {
    return Ptr<Clock>(new Clock(name));
  }

  class NotifieeConst : public BasicNotifieeConst<Clock> {
   public:
    Seconds timeMin() const { return timeMin_; }
    void timeMinIs(Seconds t);
    virtual void onTime() {}

   private:
    friend class Clock;
    Seconds timeMin_ = kNever;
    U64 armed_ = 0;  // order in which timeMin was set, for ties
  };

  // The reactor to run next when the time is `t`: the earliest deliverable reactor whose
  // timeMin <= t, or nullptr. In line with the activity loop, which asks before and after
  // every wake-up.
  NotifieeConst* nextDue(Seconds t) const {
    NotifieeConst* best = nullptr;
    visitNotifiees<NotifieeConst>([&](NotifieeConst& r) {
      if (r.timeMin_ > t) return;
      if (best == nullptr || r.timeMin_ < best->timeMin_ ||
          (r.timeMin_ == best->timeMin_ && r.armed_ < best->armed_))
        best = &r;
    });
    return best;
  }
  // The earliest timeMin of any deliverable reactor (kNever when none is armed).
  Seconds nextWakeup() const;

 protected:
  explicit Clock(Name const& name) : Entity(name) {}
};

// Runs the reactors of one clock. All methods must be called from the activity thread.
class ZEL_EXPORT ActivityLoop {
 public:
  explicit ActivityLoop(Ptr<Clock> clock) : clock_(std::move(clock)) {}
  Ptr<Clock> const& clock() const { return clock_; }

  // Runs every reactor due at the current time; returns how many callbacks ran.
  std::size_t runDue();
  // Virtual time only: moves time forward to `t`, running each reactor at its timeMin as time
  // passes it. Returns how many callbacks ran.
  std::size_t advanceTo(Seconds t);
  std::size_t advanceBy(Seconds dt) { return advanceTo(now() + dt); }
  // Real time: runs reactors as they fall due, sleeping in between, until `until` returns true
  // (checked after each pass) or the time `deadline` is reached.
  template <class Pred>
  void runUntil(Pred until, Seconds deadline = kNever) {
    while (!until() && now() < deadline) {
      runDue();
      if (until()) return;
      sleepUntil(std::min(clock_->nextWakeup(), std::min(deadline, now() + maxSleep_)));
    }
  }
  // Longest sleep between two checks of runUntil's predicate.
  void maxSleepIs(Seconds s) { maxSleep_ = s; }

 private:
  static void sleepUntil(Seconds t);
  Ptr<Clock> clock_;
  Seconds maxSleep_ = 0.001;
};

}  // namespace Zel
