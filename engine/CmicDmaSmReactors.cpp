// CmicDmaSm's nested reactors: ZelConfigDir on the request directory and ZelClock on the clock,
// each calling the engine's handler for its events.
#include "engine/CmicDmaSm.h"

namespace Hardware::Sand {

using ConfigDirNotifieeBase = Zel::BasicNotifieeConst<CmicDmaRequestConfigDir>;
using ClockNotifieeBase = Zel::BasicNotifieeConst<Zel::Clock>;

// The engine passes itself in and later takes itself back with cmicDmaSmIs(nullptr), in clean-up
// or configDirDel(), so each handler tests the pointer before use.
CmicDmaSm::ZelConfigDir::ZelConfigDir(CmicDmaSm* cmicDmaSm,
                                      Zel::Ptr<CmicDmaRequestConfigDir const> const& dir)
    : cmicDmaSm_(cmicDmaSm) {
  // Binding on creation runs no handler: the qualified call skips our notifierIs.
  ConfigDirNotifieeBase::notifierIs(dir);
}

CmicDmaSm::ZelConfigDir::~ZelConfigDir() = default;

void CmicDmaSm::ZelConfigDir::hasNotificationActiveIs(bool active) {
  Zel::NotifieeBase::hasNotificationActiveIs(active);
}

void CmicDmaSm::ZelConfigDir::notifierIs(Zel::Ptr<CmicDmaRequestConfigDir const> const& dir) {
  if (ConfigDirNotifieeBase::notifier() == dir) return;
  ConfigDirNotifieeBase::notifierIs(dir);
  // configDirIs() relies on this walk having run before it ends the requests that the new
  // directory does not list.
  if (dir && cmicDmaSm_ != nullptr && deliverable()) cmicDmaSm_->maybeTriggerNextDmaRequest();
}

void CmicDmaSm::ZelConfigDir::onRequestConfig(CmicDmaRequestKey const& key) {
  if (cmicDmaSm_ != nullptr) cmicDmaSm_->handleDmaRequestConfig(key);
}

// No key comes with this event, so the queue is walked instead of one request being handled.
void CmicDmaSm::ZelConfigDir::onRequestConfigzelImmediate() {
  if (cmicDmaSm_ != nullptr) cmicDmaSm_->maybeTriggerNextDmaRequest();
}

void CmicDmaSm::ZelConfigDir::zelDoZombieReactors(bool zombie) {
  Zel::NotifieeBase::zelDoZombieReactors(zombie);
}

CmicDmaSm::ZelClock::ZelClock(CmicDmaSm* cmicDmaSm, Zel::Ptr<Zel::Clock const> const& clock)
    : cmicDmaSm_(cmicDmaSm) {
  ClockNotifieeBase::notifierIs(clock);
  // Due at once, so a transfer already under way is polled when a clock arrives late. During the
  // engine's own construction, initialize() then overrides this: kNever with an empty queue, now
  // otherwise.
  timeMinIs(0);
}

CmicDmaSm::ZelClock::~ZelClock() = default;

void CmicDmaSm::ZelClock::hasNotificationActiveIs(bool active) {
  Zel::NotifieeBase::hasNotificationActiveIs(active);
}

void CmicDmaSm::ZelClock::notifierIs(Zel::Ptr<Zel::Clock const> const& clock) {
  if (notifier() == clock) return;
  ClockNotifieeBase::notifierIs(clock);
  // The new clock's first pass runs here, inside the caller's clockIs(), without waiting for
  // timeMin.
  if (clock && cmicDmaSm_ != nullptr && deliverable()) cmicDmaSm_->handleClock();
}

void CmicDmaSm::ZelClock::onTime() {
  if (cmicDmaSm_ != nullptr) cmicDmaSm_->handleClock();
}

// clockDel() calls this with true before it clears the engine pointer and drops the reactor.
void CmicDmaSm::ZelClock::zelDoZombieReactors(bool zombie) {
  Zel::NotifieeBase::zelDoZombieReactors(zombie);
}

}  // namespace Hardware::Sand
