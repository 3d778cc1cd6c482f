// DeviceSystem: the live system of the device mode, put together as a host agent on a switch
// puts its own together, with no chip model in the process: one clock and activity loop, DMA
// memory known by its bus address (platform/PinnedDmaMemory.h), and one chip: the register
// access over the chip's BAR (its sysfs resource file, or its VFIO region where the device is
// behind an IOMMU; DMA memory is then mapped at an IOVA) or over a register window file that
// another process serves, the HAM made by the kind's factory, the request and status
// directories, the engine, and the presence watch (agent/DevicePresence.h).
//
// Construction checks every requirement of the path it takes (platform/PciDevice.h) before it
// opens, maps or writes anything of the device, and throws Pci::DeviceRefusal with the first one
// missing; `paths()` says which path it took (raw or vfio, the BAR, the DMA memory), one line
// each, for the run's notes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/DeviceOptions.h"
#include "agent/DevicePresence.h"
#include "agent/SimulatedSystem.h"
#include "platform/PinnedDmaMemory.h"
#include "platform/Vfio.h"

namespace Agent {

class DeviceSystem {
 public:
  struct Settings {
    DeviceOptions device;
    std::string kind;  // arad, fe1600, fe3200
    std::size_t dmaBytes = 1 << 20;
    double estimatePerEntry = 0.0000007;
    double requestTimeout = 0.1;
    // Stalls are expected: time-outs in a row do not mean the chip stopped answering.
    bool stallsExpected = false;
  };

  explicit DeviceSystem(Settings const& settings);
  ~DeviceSystem();
  DeviceSystem(DeviceSystem const&) = delete;
  DeviceSystem& operator=(DeviceSystem const&) = delete;

  Zel::Ptr<Zel::Clock> const& clock() const { return clock_; }
  Zel::ActivityLoop& loop() { return loop_; }
  // The one chip, in the shape the run takes (no model).
  std::vector<std::unique_ptr<SimulatedChip>> const& chips() const { return chips_; }
  PresenceWatch& watch() const { return *watch_; }
  std::vector<std::string> const& paths() const { return paths_; }

 private:
  void release();

  Zel::Ptr<Zel::Clock> clock_;
  Zel::ActivityLoop loop_;
  Zel::Ptr<Hardware::PinnedDmaMemory> dma_;
  Zel::Ptr<Hardware::VfioDevice> vfio_;
  Zel::Ptr<DeviceHamImpl> impl_;
  std::vector<std::unique_ptr<SimulatedChip>> chips_;
  Zel::Ptr<PresenceWatch> watch_;
  std::vector<std::string> paths_;
};

}  // namespace Agent
