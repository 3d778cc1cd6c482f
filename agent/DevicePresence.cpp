/*
 * Tells a live chip from one that has gone and makes that verdict stick. Register traffic passes
 * through DeviceHamImpl, which keeps the last value written to each held register; PresenceWatch
 * later compares those values with what the mapping reads. Two routes lead to absentIs(): the
 * clock's tick through doCheck() and whyGone(), and a read without an answer through the hook and
 * doUnanswered(). Nothing here sets absent_ back to false, so the first reason found is the one
 * kept.
 */
#include "agent/DevicePresence.h"

#include <sys/stat.h>

#include <cstdio>

#include "runtime/SigbusGuard.h"

namespace Agent {

namespace {

struct PresenceGuardTag {
  static void onSignal() noexcept {}
};
using PresenceGuard = Zel::SigbusGuard<PresenceGuardTag>;

std::string hex(Zel::U32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace

// access_ is declared first and so initialised first: it takes its raw pointer before the moves
// below empty the parameters. The two Ptr members then keep its target alive.
DeviceHamImpl::DeviceHamImpl(Zel::Ptr<Fru::MmioHamImpl> mmio,
                             Zel::Ptr<Hardware::Sim::BusOrder::OrderedHamImpl> ordered,
                             std::span<Zel::U32 const> heldRegisters)
    : access_(ordered ? static_cast<Fru::HamImpl*>(ordered.ptr()) : mmio.ptr()),
      mmio_(std::move(mmio)),
      ordered_(std::move(ordered)) {
  for (Zel::U32 a : heldRegisters) held_.push_back({a, 0, false});
}

bool DeviceHamImpl::hwPresent() const {
  return HamImpl::hwPresent() && access_->hwPresent();
}

void DeviceHamImpl::read32(Zel::U32 address, Zel::U32& value) {
  if (!ordered_) {
    mmio_->read32(address, value);
    return;
  }
  // read32() returns nothing, so a wait that ran out shows only as a change in the time-out count
  // across the call.
  Zel::U64 const before = ordered_->timeouts();
  ordered_->read32(address, value);
  if (ordered_->timeouts() == before) return;
  value = 0xFFFFFFFFu;
  hwPresentIs(false);
  if (unanswered_) {
    auto const hook = unanswered_;  // the hook may drop ours
    hook();
  }
}

void DeviceHamImpl::write32(Zel::U32 address, Zel::U32 value) {
  access_->write32(address, value);
  // What the host sent is recorded, not what the register took. Until the first write an entry
  // stays unknown and the watch skips it.
  for (Held& h : held_)
    if (h.address == address) {
      h.written = value;
      h.known = true;
    }
}

PresenceWatch::PresenceWatch(Settings settings, Zel::Ptr<DeviceHamImpl> impl,
                             Zel::Ptr<Hardware::Sand::CmicDmaSm> engine)
    : settings_(std::move(settings)), impl_(std::move(impl)), engine_(std::move(engine)) {}

PresenceWatch::~PresenceWatch() {
  stop();
}

void PresenceWatch::start(Zel::Ptr<Zel::Clock> const& clock) {
  running_ = true;
  notifierIs(clock);
  timeMinIs(Zel::now() + settings_.period);
}

void PresenceWatch::stop() {
  running_ = false;
  timeMinIs(Zel::kNever);
}

void PresenceWatch::onTime() {
  // A tick that still arrives after stop() must neither look nor arm the next one.
  if (!running_) return;
  doCheck();
  timeMinIs(absent_ ? Zel::kNever : Zel::now() + settings_.period);
}

void PresenceWatch::doUnanswered() {
  if (absent_) return;
  // An unplugged device does not answer either: its folder says which it was.
  std::string why;
  if (!settings_.sysfsFolder.empty()) {
    struct stat st {};
    if (::stat(settings_.sysfsFolder.c_str(), &st) != 0)
      why = "its sysfs folder " + settings_.sysfsFolder + " is gone (the device was removed)";
  }
  absentIs(why.empty() ? "a register read got no answer from the chip (the chip stopped answering)"
                       : why);
}

void PresenceWatch::doCheck() {
  if (absent_) return;
  std::string why = whyGone();
  if (!why.empty()) absentIs(std::move(why));
}

// Returns the first sign found, or an empty string while the chip seems present. The folder comes
// first, so that a removed device is reported as removed and not by its symptoms.
std::string PresenceWatch::whyGone() {
  if (!settings_.sysfsFolder.empty()) {
    struct stat st {};
    if (::stat(settings_.sysfsFolder.c_str(), &st) != 0)
      return "its sysfs folder " + settings_.sysfsFolder + " is gone (the device was removed)";
  }
  if (impl_->hwPresent()) {
    for (DeviceHamImpl::Held const& h : impl_->held()) {
      // A host value of 0 or all ones looks the same as the reading of a missing device, so it
      // proves nothing.
      if (!h.known || h.written == 0 || h.written == 0xFFFFFFFFu) continue;
      Zel::U32 value = h.written;
      struct sigaction saved {};
      // If the guard cannot be installed, the read is skipped, value still equals h.written and
      // the register counts as unchanged.
      bool const guarded = PresenceGuard::install(&saved) == 0;
      bool const bus = guarded && PresenceGuard::run(
                                      [&] {
                                        // Going through mmio() avoids the bus-order wait and the
                                        // unanswered hook of read32().
                                        impl_->mmio().read32(h.address, value);
                                        return false;
                                      },
                                      [] { return true; });
      if (guarded) (void)PresenceGuard::restore(saved);
      if (bus) return "reading its register " + hex(h.address) + " raised a bus error";
      if (value == 0 || value == 0xFFFFFFFFu)
        return "its register " + hex(h.address) + " reads " + hex(value) +
               " where the host wrote " + hex(h.written) + " (the device is gone)";
    }
  }
  if (engine_) {
    using Hardware::Sand::CmicDmaOperResult;
    // With a limit of 3, a look that finds 2 new time-outs and the next that finds 1 more make a
    // run of 3: gone. Had that second look also found another kind of end, the run would restart
    // at 1.
    Zel::U64 timedOut = 0, other = 0;
    for (Zel::U32 v = 0; v < Hardware::Sand::kCmicDmaOperResults; ++v) {
      auto const r = static_cast<CmicDmaOperResult>(v);
      (r == CmicDmaOperResult::dmaTimedOut ? timedOut : other) += engine_->dmaCompletedCount(r);
    }
    // Timeouts since the last look, after any other end seen in the same look.
    timeoutRun_ =
        other != otherSeen_ ? timedOut - timedOutSeen_ : timeoutRun_ + (timedOut - timedOutSeen_);
    timedOutSeen_ = timedOut;
    otherSeen_ = other;
    if (settings_.timeoutsInARow > 0 && timeoutRun_ >= settings_.timeoutsInARow)
      return std::to_string(timeoutRun_) +
             " transfers in a row timed out (the chip stopped answering)";
  }
  return {};
}

// The state is complete before the listener runs, so it can read absent() and why(), and a nested
// check returns at once.
void PresenceWatch::absentIs(std::string why) {
  absent_ = true;
  why_ = std::move(why);
  impl_->hwPresentIs(false);
  if (listener_) {
    auto const listener = listener_;  // the listener may drop the watch's own copy
    listener(why_);
  }
}

}  // namespace Agent
