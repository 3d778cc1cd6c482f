#include "runtime/Clock.h"

#include <time.h>

#include <atomic>
#include <cmath>

#include "runtime/Assert.h"

namespace Zel {

namespace {

std::atomic<bool> virtualActive{false};
std::atomic<Seconds> virtualNow{0.0};
U64 armCounter = 0;

Seconds monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Seconds>(ts.tv_sec) + static_cast<Seconds>(ts.tv_nsec) * 1e-9;
}

// now(), in line for this file's own callers (the activity loop asks twice per wake-up).
inline Seconds currentTime() {
  if (virtualActive.load(std::memory_order_relaxed))
    return virtualNow.load(std::memory_order_relaxed);
  return monotonicNow();
}

}  // namespace

Seconds now() {
  return currentTime();
}

VirtualTime::VirtualTime(Seconds start) {
  ZEL_ASSERT_MSG(!virtualActive.load(), "a virtual time is already installed");
  virtualNow.store(start);
  virtualActive.store(true);
}

VirtualTime::~VirtualTime() {
  virtualActive.store(false);
}

void VirtualTime::set(Seconds t) {
  virtualNow.store(t);
}

void Clock::NotifieeConst::timeMinIs(Seconds t) {
  timeMin_ = t;
  // Each arming takes a fresh, higher number, so re-arming for the same time puts a reactor behind
  // others already waiting for that time.
  armed_ = ++armCounter;
}

Seconds Clock::nextWakeup() const {
  Seconds t = kNever;
  visitNotifiees<NotifieeConst>([&](NotifieeConst& r) { t = std::min(t, r.timeMin_); });
  return t;
}

std::size_t ActivityLoop::runDue() {
  std::size_t ran = 0;
  for (;;) {
    // Chosen afresh on each turn, because a handler may have re-armed itself or others.
    Clock::NotifieeConst* r = clock_->nextDue(now());
    if (r == nullptr) return ran;
    r->onTime();
    ++ran;
  }
}

std::size_t ActivityLoop::advanceTo(Seconds t) {
  ZEL_ASSERT_MSG(virtualActive.load(), "advanceTo needs a virtual time");
  // The virtual time is read and moved directly: while it is installed it is what now() gives,
  // and should a handler remove it, what is stored here is seen by nobody (the next virtual time
  // starts from its own value).
  std::size_t ran = 0;
  for (;;) {
    Clock::NotifieeConst* r = clock_->nextDue(t);
    if (r == nullptr) break;
    if (r->timeMin() > virtualNow.load(std::memory_order_relaxed)) virtualNow.store(r->timeMin());
    r->onTime();
    ++ran;
  }
  if (t > virtualNow.load(std::memory_order_relaxed)) virtualNow.store(t);
  return ran;
}

void ActivityLoop::sleepUntil(Seconds t) {
  Seconds const dt = t - now();
  // Written as a negation so that a NaN difference also returns at once.
  if (!(dt > 0)) return;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(dt);
  ts.tv_nsec = static_cast<long>((dt - std::floor(dt)) * 1e9);
  // A signal can end the sleep early; runUntil() then simply makes another pass.
  nanosleep(&ts, nullptr);
}

}  // namespace Zel
