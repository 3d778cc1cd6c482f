// Hardware::Pci: a chip on the PCI bus as Linux shows it in sysfs, and the checks a host agent
// makes before it touches one. Each check is a Requirement: what it is about, whether it is met,
// what was found, and how a person meets it. The agent stops at the first unmet requirement with
// that one line, before it has opened, mapped or written anything; `cmicdma-agent probe` lists
// them all. The roots of sysfs, procfs and /dev are settings, so that the checks can be tested
// over a tree of plain files; reading them never writes anything.
//
//   SystemPaths paths;                       // "/sys", "/proc", "/dev"
//   std::string addr = canonicalAddress(text);
//   for (Requirement const& r : barRequirements(paths, addr, 0, windowBytes)) ...
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cmicdma/PlatformExport.h"
#include "runtime/Types.h"

namespace Hardware::Pci {

struct CMICDMA_PLATFORM_EXPORT SystemPaths {
  std::string sysfs = "/sys";
  std::string proc = "/proc";
  std::string dev = "/dev";
};

struct CMICDMA_PLATFORM_EXPORT Requirement {
  std::string name;  // "device", "BAR 0", "rights", ...
  bool met = false;
  std::string found;  // what was seen, for people: "BAR 0 is 4096 bytes"
  std::string fix;    // how to meet it; empty when met
  // "device 0000:03:00.0: BAR 0 is 4096 bytes, ... (fix: ...)": the refusal's one line.
  std::string line() const;
};

// A refusal of the device path: one line naming what is missing and how to fix it.
class CMICDMA_PLATFORM_EXPORT DeviceRefusal : public std::runtime_error {
 public:
  explicit DeviceRefusal(Requirement const& r) : std::runtime_error(r.line()), requirement_(r) {}
  Requirement const& requirement() const { return requirement_; }

 private:
  Requirement requirement_;
};
// Throws DeviceRefusal for the first requirement that is not met.
CMICDMA_PLATFORM_EXPORT void requireAll(std::vector<Requirement> const& requirements);

// "0000:03:00.0" for "0000:03:00.0" or "03:00.0" (hex, any case); empty when the text is not a
// PCI address (domain:bus:device.function), so that no other text ever becomes a path.
CMICDMA_PLATFORM_EXPORT std::string canonicalAddress(std::string_view text);

// The folder of the device in sysfs: SYSFS/bus/pci/devices/ADDRESS.
CMICDMA_PLATFORM_EXPORT std::string deviceFolder(SystemPaths const& paths,
                                                 std::string const& address);
// The BAR's resource file: the folder's resourceN.
CMICDMA_PLATFORM_EXPORT std::string resourcePath(SystemPaths const& paths,
                                                 std::string const& address, unsigned bar);

// One line of the device's `resource` file: start, end and flags of BAR n.
struct CMICDMA_PLATFORM_EXPORT Bar {
  Zel::U64 start = 0;
  Zel::U64 end = 0;
  Zel::U64 flags = 0;
  bool present() const { return end > start; }
  bool memory() const { return (flags & 0x200) != 0; }  // IORESOURCE_MEM
  bool io() const { return (flags & 0x100) != 0; }      // IORESOURCE_IO
  Zel::U64 bytes() const { return present() ? end - start + 1 : 0; }
};
// BAR n as the `resource` file lists it; nothing when the file or its line is missing.
CMICDMA_PLATFORM_EXPORT std::optional<Bar> readBar(SystemPaths const& paths,
                                                   std::string const& address, unsigned bar);
// The driver bound to the device ("vfio-pci"), or empty when none is.
CMICDMA_PLATFORM_EXPORT std::string boundDriver(SystemPaths const& paths,
                                                std::string const& address);
// The device's IOMMU group ("12"), or empty when it has none (no IOMMU).
CMICDMA_PLATFORM_EXPORT std::string iommuGroup(SystemPaths const& paths,
                                               std::string const& address);

// How the agent reaches the device. raw: the BAR through its sysfs resource file and DMA memory
// by physical address (pagemap), for a machine without an IOMMU, where the device reaches all of
// memory. vfio: the BAR and DMA mappings through VFIO, where an IOMMU confines the device.
enum class AccessPath { raw, vfio };
CMICDMA_PLATFORM_EXPORT char const* accessPathName(AccessPath path);
// vfio when the device has an IOMMU group and DEV/vfio/vfio exists, raw otherwise.
CMICDMA_PLATFORM_EXPORT AccessPath accessPathOf(SystemPaths const& paths,
                                                std::string const& address);

// What must hold before the agent maps BAR `bar` of the device at `address` for a chip whose
// register map is `windowBytes` long, in the order they are checked: the address, the device,
// the BAR's kind and size; then for the raw path its resource file, the rights to it, the
// kernel's lockdown, no kernel driver owning the device (uio_pci_generic and pci-stub hold it
// for user space, or none), the device enabled and bus mastering on (the chip's DMA needs it);
// for the vfio path the IOMMU group, DEV/vfio/vfio, the group's file and its rights, and the
// driver vfio-pci. A requirement that cannot be looked at because an earlier one failed is not
// listed.
CMICDMA_PLATFORM_EXPORT std::vector<Requirement> deviceRequirements(SystemPaths const& paths,
                                                                    std::string const& addressText,
                                                                    unsigned bar,
                                                                    Zel::U64 windowBytes,
                                                                    AccessPath path);
// The IOMMU alone, for `probe`: for the device (its group, /dev/vfio and the group's file, the
// driver vfio-pci), or with an empty address for the machine (SYSFS/kernel/iommu_groups).
CMICDMA_PLATFORM_EXPORT std::vector<Requirement> iommuRequirements(SystemPaths const& paths,
                                                                   std::string const& address);

}  // namespace Hardware::Pci
