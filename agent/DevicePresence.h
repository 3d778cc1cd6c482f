// How the device mode sees a chip go away. A hot-unplugged PCI device whose BAR a process has
// mapped through sysfs raises no SIGBUS: the mapping reads 0 and writes vanish. So the presence
// watch looks, on the system's clock, at what a device shows when it is gone:
//   its sysfs folder has gone;
//   a register the host programmed and the chip never changes (ChipKind::heldRegisters) reads
//     0 or all ones where the host wrote something else;
//   several transfers in a row timed out with none ending otherwise, or a register read that
//     the chip never answered (the chip stopped answering: its process was killed, it hung).
// Then it marks the hardware absent (the register access's hwPresent turns false), so that the
// engine's next call on the chip, the poll of a transfer in flight included, ends its request
// dmaHwNotPresent without touching the chip, and it calls its listener once with the reason.
// Its own register reads run inside a SIGBUS guard of their own.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/CmicDmaSm.h"
#include "platform/HamImpl.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Clock.h"
#include "sim/BusOrder.h"

namespace Agent {

// The register access of a device-mode chip: the mapped window, `mmio`, or the bus-order
// access over it, `ordered` (sim/BusOrder.h), with what the host last wrote into each held
// register kept for the watch, which reads them straight from the mapping. A read that the
// bus-order page shows the chip never answered (its wait ran out of patience: the chip's
// process is gone or hung) reads 0xFFFFFFFF, as a device that has gone away does, instead of
// whatever the window last held (a stale "done" would read as this transfer's success), and
// the `unanswered` hook is called.
class DeviceHamImpl : public Fru::HamImpl {
 public:
  DeviceHamImpl(Zel::Ptr<Fru::MmioHamImpl> mmio,
                Zel::Ptr<Hardware::Sim::BusOrder::OrderedHamImpl> ordered,
                std::span<Zel::U32 const> heldRegisters);
  void read32(Zel::U32 address, Zel::U32& value) override;
  void write32(Zel::U32 address, Zel::U32 value) override;
  void unansweredIs(std::function<void()> f) { unanswered_ = std::move(f); }
  bool hwPresent() const override;

  Fru::MmioHamImpl& mmio() const { return *mmio_; }
  struct Held {
    Zel::U32 address = 0;
    Zel::U32 written = 0;
    bool known = false;  // the host has written it
  };
  std::vector<Held> const& held() const { return held_; }

 private:
  Fru::HamImpl* access_;  // ordered_ or mmio_
  Zel::Ptr<Fru::MmioHamImpl> mmio_;
  Zel::Ptr<Hardware::Sim::BusOrder::OrderedHamImpl> ordered_;
  std::vector<Held> held_;
  std::function<void()> unanswered_;
};

class PresenceWatch : public Zel::Clock::NotifieeConst {
 public:
  struct Settings {
    std::string sysfsFolder;  // empty: a window file, no folder to watch
    Zel::Seconds period = 0.005;
    unsigned timeoutsInARow = 3;
  };
  PresenceWatch(Settings settings, Zel::Ptr<DeviceHamImpl> impl,
                Zel::Ptr<Hardware::Sand::CmicDmaSm> engine);
  ~PresenceWatch() override;

  void absentListenerIs(std::function<void(std::string const& why)> f) { listener_ = std::move(f); }
  void start(Zel::Ptr<Zel::Clock> const& clock);
  void stop();
  bool absent() const { return absent_; }
  std::string const& why() const { return why_; }
  // One look now, as the clock's tick makes it (tests call it directly).
  void doCheck();
  // The register access saw a read the chip never answered: absent now, with the reason.
  void doUnanswered();
  void onTime() override;

 private:
  std::string whyGone();
  void absentIs(std::string why);

  Settings settings_;
  Zel::Ptr<DeviceHamImpl> impl_;
  Zel::Ptr<Hardware::Sand::CmicDmaSm> engine_;
  std::function<void(std::string const&)> listener_;
  bool absent_ = false;
  bool running_ = false;
  std::string why_;
  Zel::U64 timedOutSeen_ = 0;
  Zel::U64 otherSeen_ = 0;
  Zel::U64 timeoutRun_ = 0;
};

}  // namespace Agent
