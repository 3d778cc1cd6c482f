// The device mode's options: `cmicdma-agent --device PCI_ADDRESS [--bar N] --chip KIND` runs
// the workload on a chip on the bus (or `--window FILE` on a register window file that a chip
// in another process serves), with no model in the process. takeDeviceOptions() takes them out
// of the command line before the workload's own parser sees the rest, so that the two sets stay
// apart; checkDeviceMode() then refuses the workload's options that need a model in the process
// (its faults, --pull, --chips). Both throw OptionError naming the option at fault.
//
//   --device PCI_ADDRESS   the chip's PCI address (DOMAIN:BUS:DEVICE.FUNCTION)
//   --bar N                the BAR of its registers (0)
//   --window FILE          a register window file instead of a device
//   --dma-memory FILE      DMA memory from this existing file (mapped as it is, shared with the
//                          chip's process), at bus address --dma-bus-base ADDR; without it,
//                          locked memory by its physical address (pagemap) or through VFIO
//   --no-iommu             allow the raw path on a machine without an IOMMU, where the device
//                          reaches all of memory
//   --expect-failures, --expect-stalls   the chip injects them (cmicdma-chipsim --fail-rate,
//                          --stall-rate): dmaFailed, dmaTimedOut are explained, and time-outs
//                          in a row no longer say the chip stopped answering
//   --sysfs-root, --proc-root, --dev-root DIR   where sysfs, procfs and /dev are (for tests)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/Options.h"
#include "platform/PciDevice.h"

namespace Agent {

struct DeviceOptions {
  std::string device;  // as given
  unsigned bar = 0;
  std::string window;
  std::string dmaMemory;
  std::uint64_t dmaBusBase = 0;
  bool dmaBusBaseGiven = false;
  bool noIommu = false;
  bool expectFailures = false;
  bool expectStalls = false;
  Hardware::Pci::SystemPaths paths;
  // Device options given, by their long names, in order.
  std::vector<std::string> given;

  bool active() const { return !device.empty() || !window.empty(); }
};

// Moves the device options of argv into `out` and returns the rest, argv[0] first.
std::vector<std::string> takeDeviceOptions(int argc, char const* const* argv, DeviceOptions& out);
// The workload's options that a device-mode run cannot take, refused; --chip must name one kind.
void checkDeviceMode(AgentOptions const& o, DeviceOptions const& d);
// The device options' part of --help.
std::string deviceUsage();

}  // namespace Agent
